// The platform layer's error vocabulary, the one shape every part of the layer uses:
// - a failure is named by its HRESULT;
// - a call that can fail for a reason worth showing returns a qv::Status, the HRESULT with one
//   line naming what failed; the host shows that line;
// - QV_RETURN_IF_FAILED returns early on a failing HRESULT or Status, the QV_RETURN_HR_IF forms
//   on a failed precondition;
// - every COM entry point of the platform ends in QV_CATCH_RETURN(), so no exception crosses it.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "qv/base.h"

namespace qv {

struct Status {
    HRESULT hr = S_OK;
    std::string message;
    bool ok() const noexcept { return SUCCEEDED(hr); }
};

inline bool Failed(HRESULT hr) noexcept { return FAILED(hr); }
inline bool Failed(const Status& status) noexcept { return !status.ok(); }

}  // namespace qv

// Returns a failing HRESULT or Status as it came; the expression is evaluated once. A
// function answering with an HRESULT cannot return a Status by mistake: that does not compile.
#define QV_RETURN_IF_FAILED(expression)                                                                                \
    do {                                                                                                               \
        auto qvResult_ = (expression);                                                                                 \
        if (::qv::Failed(qvResult_)) {                                                                                 \
            return qvResult_;                                                                                          \
        }                                                                                                              \
    } while (0)

#define QV_RETURN_HR_IF(hr, condition)                                                                                 \
    do {                                                                                                               \
        if (condition) {                                                                                               \
            return (hr);                                                                                               \
        }                                                                                                              \
    } while (0)

#define QV_RETURN_HR_IF_NULL(hr, pointer) QV_RETURN_HR_IF((hr), (pointer) == nullptr)

// Inside a catch clause: E_OUTOFMEMORY for exhausted memory, E_UNEXPECTED for anything else.
inline HRESULT QvHresultFromCaughtException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Ends a try block of a platform COM method: `try { ... } QV_CATCH_RETURN()`.
#define QV_CATCH_RETURN()                                                                                              \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        return QvHresultFromCaughtException();                                                                         \
    }

// The same for the few entry points that answer with something other than an HRESULT.
#define QV_CATCH_RETURN_VALUE(value)                                                                                   \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        return (value);                                                                                                \
    }
