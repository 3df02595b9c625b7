#include "TiffStreamIo.h"

#include <limits>

#include "Codec.h"

namespace qv::wic {

namespace {

TiffIo& IoOf(thandle_t handle) { return *static_cast<TiffIo*>(handle); }

bool SeekTo(TiffIo& io)
{
    if (io.position > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) - io.origin) {
        return false;
    }
    return SUCCEEDED(
        StreamSeek(io.stream.Get(), static_cast<LONGLONG>(io.origin + io.position), STREAM_SEEK_SET, nullptr));
}

// A failed read is reported as nothing read: libtiff treats that as a short file. (Some of
// its paths mishandle -1, which is a size to them.)
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffIo& io = IoOf(handle);
    if (size < 0 || !SeekTo(io)) {
        io.failed = true;
        return 0;
    }
    ULONG read = 0;
    const ULONG piece = size > 0x7fffffff ? 0x7fffffffu : static_cast<ULONG>(size);
    if (FAILED(io.stream->Read(buffer, piece, &read))) {
        io.failed = true;
        return 0;
    }
    io.position += read;
    return static_cast<tmsize_t>(read);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffIo& io = IoOf(handle);
    if (size < 0 || size > 0x7fffffff || !SeekTo(io)) {
        io.failed = true;
        return -1;
    }
    ULONG written = 0;
    if (FAILED(io.stream->Write(buffer, static_cast<ULONG>(size), &written)) || written != static_cast<ULONG>(size)) {
        io.failed = true;
        return -1;
    }
    io.position += written;
    return size;
}

toff_t SizeProc(thandle_t handle)
{
    TiffIo& io = IoOf(handle);
    STATSTG stat{};
    if (FAILED(io.stream->Stat(&stat, STATFLAG_NONAME))) {
        return 0;
    }
    return stat.cbSize.QuadPart > io.origin ? stat.cbSize.QuadPart - io.origin : 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    TiffIo& io = IoOf(handle);
    ULONGLONG base = 0;
    if (whence == SEEK_CUR) {
        base = io.position;
    } else if (whence == SEEK_END) {
        base = SizeProc(handle);
    }
    // Offsets arrive unsigned; a negative relative move wraps, as in libtiff's own procs.
    io.position = base + offset;
    return io.position;
}

int CloseProc(thandle_t) { return 0; }

int MapProc(thandle_t, void**, toff_t*) { return 0; }

void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are for a console; our callers get result codes.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFF* OpenTiff(TiffIo& io, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    const UINT64 limit = CurrentLimits().maxWorkingBytes;
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(limit > static_cast<UINT64>(std::numeric_limits<tmsize_t>::max())
                                           ? std::numeric_limits<tmsize_t>::max()
                                           : static_cast<tmsize_t>(limit)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    // "m": no memory mapping; our procedures read the stream.
    const char* fullMode = mode[0] == 'r' ? "rm" : "wm";
    TIFF* tiff = TIFFClientOpenExt("stream", fullMode, &io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                   UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

}  // namespace qv::wic
