// Global memory blocks and memory streams over them.
#pragma once

#include "qv/unknown.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040

extern "C" {
// Each returns null and sets the last error on failure.
QV_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QV_API HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
QV_API LPVOID GlobalLock(HGLOBAL block);
QV_API BOOL GlobalUnlock(HGLOBAL block);
QV_API SIZE_T GlobalSize(HGLOBAL block);
// Returns null on success, the block on failure.
QV_API HGLOBAL GlobalFree(HGLOBAL block);
// Local blocks are plain addresses (LMEM_FIXED); FormatMessageA hands its texts out in them.
QV_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
QV_API HLOCAL LocalFree(HLOCAL block);

// A seekable, growable IStream over a global memory block. With a null block the stream
// allocates its own; with deleteOnRelease the block is freed with the last reference.
// Clones share the block and have their own position. The stream's size is GlobalSize of
// the block, which a write past the end or SetSize changes.
QV_API HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
QV_API HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block);
}
