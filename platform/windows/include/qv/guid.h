// GUIDs and interface identifiers on Windows: the SDK's, with the compiler's __uuidof.
#pragma once

#include <type_traits>

#include "qv/base.h"

#include <guiddef.h>
#include <objbase.h>

// The identifier of an interface type, for the smart references.
template <class T>
constexpr const IID& QvIidOf() noexcept
{
    return __uuidof(T);
}

// Declares an interface the SDK at hand lacks, with its published identifier, so that
// IID_X and __uuidof(X) both name it.
#define QV_DECLARE_INTERFACE_ID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)               \
    struct Interface;                                                                              \
    inline constexpr IID IID_##Interface = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};        \
    __CRT_UUID_DECL(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)

#define QV_IID_PPV_ARGS IID_PPV_ARGS
