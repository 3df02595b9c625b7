// The platform layer's error vocabulary: early returns on failing HRESULTs, and the one
// catch-all that ends every COM entry point of the platform, so no exception crosses it.
#pragma once

#include <exception>
#include <new>

#include "qv/base.h"

#define QV_RETURN_IF_FAILED(expression)                                                                                \
    do {                                                                                                               \
        const HRESULT qvResult_ = (expression);                                                                        \
        if (FAILED(qvResult_)) {                                                                                       \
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
