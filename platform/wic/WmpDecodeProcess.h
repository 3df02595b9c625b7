// JPEG XR frames are decoded by jxrlib in a child process. jxrlib reads hostile data out of
// bounds (damaged entropy data crashes it), so it never runs in the caller's process: the
// child parses the file and sends the header, the ICC profile and then the rows through a
// pipe. The pipe's back-pressure keeps the decode in step with CopyPixels, and a child that
// dies only ends its frame's decode with an error.
#pragma once

#include <sys/types.h>

#include <vector>

#include "Codec.h"
#include "JxrBridge.h"

namespace qv::wic {

GUID WmpPixelFormat(QvJxrFormat format) noexcept;

// Whether a file of `size` bytes is shorter than its container says, image and alpha plane.
bool CutOff(const QvJxrImageInfo& info, ULONGLONG size) noexcept;

struct WmpHeader {
    QvJxrImageInfo info{};
    std::vector<BYTE> profile;
};

class WmpDecodeProcess {
public:
    WmpDecodeProcess() = default;
    ~WmpDecodeProcess() { Stop(); }
    WmpDecodeProcess(const WmpDecodeProcess&) = delete;
    WmpDecodeProcess& operator=(const WmpDecodeProcess&) = delete;

    // Starts a child decoding the stream from its first row; fills the header.
    HRESULT Start(const StreamReader& source, WmpHeader& header);
    // The next rowBytes bytes of pixels (one row); fails when the child could not decode it.
    HRESULT ReadRow(BYTE* row, size_t rowBytes);
    // Ends the child, wherever it was.
    void Stop() noexcept;

private:
    pid_t m_child = -1;
    int m_pipe = -1;
};

}  // namespace qv::wic
