// The TIFF codec's functions the decoder and encoder call, loaded on first use (LazyLibrary.h
// says why). Opening fails while the library is missing; every other call needs what an open
// gave out.
#include <cstdarg>

#include <tiffio.h>

#include "LazyLibrary.h"

namespace {

// Gives every forwarder below the same library object. The static is set up by the first call to
// arrive, and the language makes that happen once even when several threads race for it, so no
// caller needs a lock or an order of start-up. Unlike its XML counterpart it passes no set-up
// function, because libtiff has no global initialiser to run before its first call.
qv::lazy::LazyLibrary& Tiff()
{
    // Never destroyed: a call during exit still finds it.
    static auto* library = new qv::lazy::LazyLibrary(QV_LIBTIFF_SONAME);
    // The pointer is set once and not reset, so the reference stays valid for the life of the
    // process.
    return *library;
}

}  // namespace

// The last argument of a value-returning forwarder is its result when the library cannot serve the
// call, chosen to read as the function's own failure: nullptr for an open, -1 for a scanline or
// tile, 0 for a tag or directory. TIFFDefaultStripSize hands the request back instead, so 16 stays
// 16. Parameters and the names passed on must keep the order tiffio.h declares. The TIFFV forms
// must stay above the variadic functions at the end, which call them and return their result: a
// fallback 0 from TIFFVGetField reaches the caller of TIFFGetField as a tag not found.
QV_LAZY_FORWARD(Tiff(), TIFF*, TIFFClientOpenExt,
                (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read, TIFFReadWriteProc write,
                 TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                 TIFFUnmapFileProc unmap, TIFFOpenOptions* options),
                (name, mode, handle, read, write, seek, close, size, map, unmap, options), nullptr)
QV_LAZY_FORWARD(Tiff(), TIFFOpenOptions*, TIFFOpenOptionsAlloc, (), (), nullptr)
QV_LAZY_FORWARD_VOID(Tiff(), TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
QV_LAZY_FORWARD_VOID(Tiff(), TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * options, tmsize_t most),
                     (options, most))
QV_LAZY_FORWARD_VOID(Tiff(), TIFFOpenOptionsSetErrorHandlerExtR,
                     (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
QV_LAZY_FORWARD_VOID(Tiff(), TIFFOpenOptionsSetWarningHandlerExtR,
                     (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
QV_LAZY_FORWARD_VOID(Tiff(), TIFFClose, (TIFF * tif), (tif))
QV_LAZY_FORWARD(Tiff(), int, TIFFFlush, (TIFF * tif), (tif), 0)
QV_LAZY_FORWARD(Tiff(), uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request), request)
QV_LAZY_FORWARD(Tiff(), int, TIFFIsTiled, (TIFF * tif), (tif), 0)
QV_LAZY_FORWARD(Tiff(), tdir_t, TIFFNumberOfDirectories, (TIFF * tif), (tif), 0)
QV_LAZY_FORWARD(Tiff(), int, TIFFSetDirectory, (TIFF * tif, tdir_t directory), (tif, directory), 0)
QV_LAZY_FORWARD(Tiff(), int, TIFFReadScanline, (TIFF * tif, void* buffer, uint32_t row, uint16_t sample),
                (tif, buffer, row, sample), -1)
QV_LAZY_FORWARD(Tiff(), int, TIFFWriteScanline, (TIFF * tif, void* buffer, uint32_t row, uint16_t sample),
                (tif, buffer, row, sample), -1)
QV_LAZY_FORWARD(Tiff(), tmsize_t, TIFFReadTile,
                (TIFF * tif, void* buffer, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),
                (tif, buffer, x, y, z, sample), -1)
QV_LAZY_FORWARD(Tiff(), uint64_t, TIFFScanlineSize64, (TIFF * tif), (tif), 0)
QV_LAZY_FORWARD(Tiff(), uint64_t, TIFFTileSize64, (TIFF * tif), (tif), 0)
QV_LAZY_FORWARD(Tiff(), int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values), 0)
QV_LAZY_FORWARD(Tiff(), int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values), 0)
QV_LAZY_FORWARD(Tiff(), int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values), 0)

// The tag functions take their values variadically: the va_list forms carry them on.
#define QV_LAZY_TIFF_VARIADIC(NAME, FORWARD)                                                                           \
    __asm__(".hidden " #NAME);                                                                                         \
    extern "C" int NAME(TIFF* tif, uint32_t tag, ...)                                                                  \
    {                                                                                                                  \
        va_list values;                                                                                                \
        va_start(values, tag);                                                                                         \
        const int result = FORWARD(tif, tag, values);                                                                  \
        va_end(values);                                                                                                \
        return result;                                                                                                 \
    }

QV_LAZY_TIFF_VARIADIC(TIFFGetField, TIFFVGetField)
QV_LAZY_TIFF_VARIADIC(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
QV_LAZY_TIFF_VARIADIC(TIFFSetField, TIFFVSetField)
