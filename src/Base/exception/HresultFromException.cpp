#include <new>

#include "exception/HresultError.h"

namespace base::exception {

HRESULT HresultFromException() noexcept
{
    if (!std::current_exception()) {
        return E_UNEXPECTED;
    }
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const HresultError& error) {
        // A carried success code must not turn a failed call into a successful one.
        return FAILED(error.GetHresult()) ? error.GetHresult() : E_FAIL;
    } catch (const std::exception&) {
        return E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace base::exception
