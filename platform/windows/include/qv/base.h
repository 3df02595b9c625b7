// The Windows build: the platform API names come from the Windows SDK itself.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#define QV_API

// Builds an HRESULT from its 32-bit pattern without narrowing warnings.
constexpr HRESULT QvHresult(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }
