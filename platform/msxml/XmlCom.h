// Shared pieces of the XML classes' COM surface: result macros and the catch-all mapping every
// entry point ends in. The objects themselves are QvComObjects.
#pragma once

#include <new>

#include "qv/unknown.h"

#define QV_XML_RETURN_IF_FAILED(expr)       \
    do {                                    \
        const HRESULT qvHr_ = (expr);       \
        if (FAILED(qvHr_)) {                \
            return qvHr_;                   \
        }                                   \
    } while (0)

#define QV_XML_RETURN_IF_NULL(pointer)      \
    do {                                    \
        if ((pointer) == nullptr) {         \
            return E_POINTER;               \
        }                                   \
    } while (0)

// No exception crosses a COM entry point: each body runs inside this.
#define QV_XML_ENTRY_BEGIN try {
#define QV_XML_ENTRY_END                    \
    }                                       \
    catch (const std::bad_alloc&)           \
    {                                       \
        return E_OUTOFMEMORY;               \
    }                                       \
    catch (...)                             \
    {                                       \
        return E_UNEXPECTED;                \
    }
