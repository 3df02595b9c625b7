#include "WmpDecodeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qv::wic {

namespace {

// Rows decoded at a time (whole 16-row macroblock rows), and the spare rows the library may
// write below a band.
constexpr UINT kBandRows = 64;
constexpr UINT kSpareRows = 16;

// What the child says first.
enum class ChildStatus : BYTE { Header = 0, BadHeader = 1, ReadFailed = 2, TooLarge = 3 };

// jxrlib's bit reader must never see a read error: a failed read is remembered and the
// library gets zeros, as it does for a read past the end (it reads ahead past the end of a
// well-formed file, so that is not an error by itself).
struct ReadContext {
    StreamReader stream;
    ULONGLONG size = 0;
    bool failed = false;
};

int Read(void* opaque, void* buffer, size_t size)
{
    auto* context = static_cast<ReadContext*>(opaque);
    size_t got = 0;
    if (FAILED(context->stream.Read(buffer, size, &got))) {
        context->failed = true;
        got = 0;
    }
    if (got < size) {
        std::memset(static_cast<BYTE*>(buffer) + got, 0, size - got);
        (void)context->stream.Seek(context->stream.Position() + (size - got));
    }
    return 0;
}

int RefuseWrite(void*, const void*, size_t) { return -1; }

int SetPosition(void* context, size_t position)
{
    return SUCCEEDED(static_cast<ReadContext*>(context)->stream.Seek(position)) ? 0 : -1;
}

int GetPosition(void* context, size_t* position)
{
    *position = static_cast<size_t>(static_cast<ReadContext*>(context)->stream.Position());
    return 0;
}

int AtEnd(void* context)
{
    const auto* read = static_cast<ReadContext*>(context);
    return read->stream.Position() >= read->size ? 1 : 0;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<BYTE*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

[[noreturn]] void Exit(int fd, ChildStatus status)
{
    (void)WriteAll(fd, &status, 1);
    _exit(0);
}

// The child: everything jxrlib does happens here. It leaves with _exit, so no destructor or
// exit handler of the parent's image runs twice.
[[noreturn]] void RunDecoder(int fd, const StreamReader& source)
{
    // A child that jxrlib crashes leaves no core file behind.
    const rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    // It dies of its own signal: a handler inherited from the parent (a fuzzer's, a
    // sanitizer's) would report the child's crash as the parent's.
    for (const int deadly : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        (void)signal(deadly, SIG_DFL);
    }
    ReadContext context;
    context.stream = StreamReader(source.Stream(), source.Origin());
    if (FAILED(context.stream.Size(&context.size))) {
        Exit(fd, ChildStatus::ReadFailed);
    }
    QvJxrIo io{&context, Read, RefuseWrite, SetPosition, GetPosition, AtEnd};
    QvJxrImageInfo info{};
    QvJxrDecoder* decoder = qv_jxr_decoder_open(&io, &info);
    if (decoder == nullptr || context.failed) {
        Exit(fd, context.failed ? ChildStatus::ReadFailed : ChildStatus::BadHeader);
    }
    if (CutOff(info, context.size)) {
        Exit(fd, ChildStatus::BadHeader);
    }
    const UINT64 limit = CurrentLimits().maxWorkingBytes;
    if (info.profile_size > limit) {
        Exit(fd, ChildStatus::TooLarge);
    }
    std::vector<BYTE> profile(info.profile_size);
    if (info.profile_size > 0 && qv_jxr_decoder_profile(decoder, profile.data(), info.profile_size) != 0) {
        Exit(fd, ChildStatus::BadHeader);
    }
    const ChildStatus status = ChildStatus::Header;
    if (!WriteAll(fd, &status, 1) || !WriteAll(fd, &info, sizeof(info)) ||
        !WriteAll(fd, profile.data(), profile.size())) {
        _exit(0);
    }
    const UINT bits = BitsPerPixel(WmpPixelFormat(info.format));
    const size_t rowBytes = (static_cast<size_t>(info.width) * bits + 7) / 8;
    if (bits == 0 || static_cast<UINT64>(rowBytes) * (kBandRows + kSpareRows) > limit) {
        _exit(0);
    }
    std::vector<BYTE> band(rowBytes * (kBandRows + kSpareRows));
    for (UINT first = 0; first < info.height; first += kBandRows) {
        const UINT rows = std::min(kBandRows, info.height - first);
        if (qv_jxr_decoder_copy(decoder, first, rows, band.data(), rowBytes) != 0 || context.failed ||
            !WriteAll(fd, band.data(), rowBytes * rows)) {
            _exit(0);
        }
    }
    _exit(0);
}

}  // namespace

bool CutOff(const QvJxrImageInfo& info, ULONGLONG size) noexcept
{
    if (info.image_end > size) {
        return true;
    }
    if (info.alpha_byte_count == 0) {
        return false;
    }
    // jxrlib writes the alpha plane's byte count as the offset where the plane ends, and the
    // plane last, so in a file it wrote whole that entry is the file's size. Read as a count,
    // the plane would run past the end of every such file.
    const bool endAsWrittenByJxrlib = info.alpha_byte_count == size && info.alpha_byte_count > info.alpha_offset;
    return !endAsWrittenByJxrlib && info.alpha_offset + info.alpha_byte_count > size;
}

GUID WmpPixelFormat(QvJxrFormat format) noexcept
{
    switch (format) {
    case QV_JXR_BLACKWHITE: return GUID_WICPixelFormatBlackWhite;
    case QV_JXR_GRAY8: return GUID_WICPixelFormat8bppGray;
    case QV_JXR_GRAY16: return GUID_WICPixelFormat16bppGray;
    case QV_JXR_BGR24: return GUID_WICPixelFormat24bppBGR;
    case QV_JXR_RGB24: return GUID_WICPixelFormat24bppRGB;
    case QV_JXR_BGRA32: return GUID_WICPixelFormat32bppBGRA;
    case QV_JXR_RGBA32: return GUID_WICPixelFormat32bppRGBA;
    case QV_JXR_RGB48: return GUID_WICPixelFormat48bppRGB;
    case QV_JXR_RGBA64: return GUID_WICPixelFormat64bppRGBA;
    case QV_JXR_CMYK32: return GUID_WICPixelFormat32bppCMYK;
    default: return GUID_WICPixelFormatUndefined;
    }
}

HRESULT WmpDecodeProcess::Start(const StreamReader& source, WmpHeader& header)
{
    Stop();
    int fds[2] = {-1, -1};
    QV_RETURN_HR_IF(E_FAIL, pipe2(fds, O_CLOEXEC) != 0);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return E_OUTOFMEMORY;
    }
    if (child == 0) {
        close(fds[0]);
        RunDecoder(fds[1], source);
    }
    close(fds[1]);
    m_child = child;
    m_pipe = fds[0];

    ChildStatus status = ChildStatus::BadHeader;
    if (!ReadAll(m_pipe, &status, 1) || status != ChildStatus::Header) {
        Stop();
        switch (status) {
        case ChildStatus::ReadFailed: return WINCODEC_ERR_STREAMREAD;
        case ChildStatus::TooLarge: return E_OUTOFMEMORY;
        default: return WINCODEC_ERR_BADHEADER;
        }
    }
    QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, !ReadAll(m_pipe, &header.info, sizeof(header.info)));
    // The child checked the profile's size against the same limit.
    header.profile.resize(header.info.profile_size);
    QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, !ReadAll(m_pipe, header.profile.data(), header.profile.size()));
    return S_OK;
}

HRESULT WmpDecodeProcess::ReadRow(BYTE* row, size_t rowBytes)
{
    QV_RETURN_HR_IF(WINCODEC_ERR_WRONGSTATE, m_pipe < 0);
    if (!ReadAll(m_pipe, row, rowBytes)) {
        Stop();
        return WINCODEC_ERR_BADSTREAMDATA;
    }
    return S_OK;
}

void WmpDecodeProcess::Stop() noexcept
{
    if (m_child > 0) {
        kill(m_child, SIGKILL);
    }
    if (m_pipe >= 0) {
        close(m_pipe);
        m_pipe = -1;
    }
    if (m_child > 0) {
        while (waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {}
        m_child = -1;
    }
}

}  // namespace qv::wic
