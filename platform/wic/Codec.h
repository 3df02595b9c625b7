// The codec seam: each container is one entry of a table (sniff, open a frame reader, create
// a frame writer), implemented in one file per container. The COM objects of the imaging
// component are written once over these two small interfaces.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "StreamIo.h"

namespace qv::wic {

// Bits per pixel of a pixel format we know, 0 for any other.
UINT BitsPerPixel(REFGUID pixelFormat) noexcept;

// What a decoded source says about how it was encoded, so that an encoder of the same
// factory can keep that look (see the encoder options in qv/wincodec.h).
struct SourceHints {
    int jpegQuality = 0;  // 1..100 estimated from the quantisation tables, 0 unknown
    BYTE jpegSubsampling = WICJpegYCrCbSubsamplingDefault;
    BYTE tiffCompression = WICTiffCompressionDontCare;
};

struct FrameInfo {
    UINT width = 0;
    UINT height = 0;
    GUID pixelFormat = GUID_WICPixelFormatUndefined;
    double dpiX = 96.0;
    double dpiY = 96.0;
    std::vector<std::vector<BYTE>> profiles;
    SourceHints hints;
    UINT frameCount = 1;
    // The colours of an indexed format, in index order (empty for every other format).
    std::vector<WICColor> palette;
};

// One codec's sequential decoder of frame 0.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    const FrameInfo& Info() const noexcept { return m_info; }
    // Decodes the next `count` rows, full width, in the reported pixel format.
    virtual HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) = 0;
    // Starts again at row 0.
    virtual HRESULT Rewind() = 0;

protected:
    FrameInfo m_info;
};

struct EncoderOptions {
    float quality = 0.9f;
    BYTE jpegSubsampling = WICJpegYCrCbSubsamplingDefault;
    BYTE tiffCompression = WICTiffCompressionDontCare;
    int pngLevel = 4;
};

struct EncodeSettings {
    UINT width = 0;
    UINT height = 0;
    GUID pixelFormat = GUID_WICPixelFormatDontCare;
    double dpiX = 96.0;
    double dpiY = 96.0;
    std::vector<BYTE> profile;
    EncoderOptions options;
};

// One codec's encoder of a single frame, writing as rows arrive.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual HRESULT Begin(const EncodeSettings& settings) = 0;
    virtual HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) = 0;
    virtual HRESULT Finish() = 0;
};

struct CodecEntry {
    const GUID* container;
    const char* name;
    // Whether the first bytes of a stream (at most 16) belong to this container.
    bool (*sniff)(std::span<const BYTE> head);
    // Reads the header of frame 0; the reader keeps the stream.
    HRESULT (*openReader)(const StreamReader& stream, std::unique_ptr<FrameReader>& reader);
    bool (*canWrite)(REFGUID pixelFormat);
    std::unique_ptr<FrameWriter> (*createWriter)(const ComPtr<IStream>& output);
};

std::span<const CodecEntry> Codecs() noexcept;
const CodecEntry* FindCodec(REFGUID container) noexcept;

// The limits of qv/wincodec.h as the codecs read them.
QvImagingLimits CurrentLimits() noexcept;

}  // namespace qv::wic
