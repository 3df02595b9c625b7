// The Windows Imaging Component, from the SDK.
#pragma once

#include "qv/unknown.h"

#include <wincodec.h>

// Our platform's decoders report grey with alpha in a format of their own; the system's
// decoders hand such images out as colour with alpha, so no frame here ever has this one, and
// its encoders answer it with another (the converters then write colour with alpha). It is
// declared (with our platform's value) only so the one format table compiles on both.
inline constexpr GUID GUID_WICPixelFormat16bppGrayAlpha = {
    0x3b7d0001u, 0x95e1, 0x4c2a, {0x8f, 0x47, 0x1d, 0x62, 0x00, 0x00, 0x00, 0x11}};
