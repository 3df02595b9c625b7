// Peak resident memory of streaming through the imaging component:
//   qv_wic_peak make WIDTH HEIGHT OUT   encodes a synthetic photo-like image (by extension:
//                                        .jpg .png .tif .wdp) 256 rows at a time
//   qv_wic_peak decode IN               decodes frame 0 in bands of 256 rows
// Each prints the growth of peak resident memory during the work, in MiB, after the input
// file (for decode) has been read into a memory stream.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv/combase.h"
#include "qv/comptr.h"
#include "qv/memory.h"
#include "qv/wincodec.h"

namespace {

constexpr UINT kBandRows = 256;

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that does not drop
// when memory is freed, so the difference of two readings shows only growth beyond the earlier
// peak.
double PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Returns the process's exit code, so callers can report and leave in one statement.
int Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
    return 1;
}

// The match is case-sensitive, and whatever is not listed becomes JPEG. Without a dot,
// find_last_of gives npos, npos + 1 wraps to 0 and the whole path is compared.
GUID ContainerFor(const std::string& path)
{
    const std::string extension = path.substr(path.find_last_of('.') + 1);
    if (extension == "png") {
        return GUID_ContainerFormatPng;
    }
    if (extension == "tif") {
        return GUID_ContainerFormatTiff;
    }
    if (extension == "wdp") {
        return GUID_ContainerFormatWmp;
    }
    return GUID_ContainerFormatJpeg;
}

int Make(UINT width, UINT height, const std::string& path)
{
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.put_void());
    if (FAILED(hr)) {
        return Fail("factory", hr);
    }
    ComPtr<IStream> output;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    GUID format = GUID_WICPixelFormat24bppBGR;
    // The chain stops at the first failure, with hr still holding that step's code for the
    // message. The order matters too: the encoder needs its stream before it makes a frame, and
    // the frame is initialized before its size, resolution and format are set.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, output.put())) ||
        FAILED(hr = factory->CreateEncoder(ContainerFor(path), nullptr, encoder.put())) ||
        FAILED(hr = encoder->Initialize(output.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(hr = encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(hr = frame->Initialize(nullptr)) ||
        FAILED(hr = frame->SetSize(width, height)) || FAILED(hr = frame->SetResolution(1200.0, 1200.0)) ||
        FAILED(hr = frame->SetPixelFormat(&format))) {
        return Fail("encoder set-up", hr);
    }
    // Read after set-up but before the band is allocated, so the band counts as growth: at width
    // 6000 it takes 6000 * 3 * 256 = 4,608,000 bytes, about 4.4 MiB.
    const double before = PeakMiB();
    std::vector<BYTE> band(static_cast<size_t>(width) * 3 * kBandRows);
    UINT seed = 1;
    for (UINT y = 0; y < height; y += kBandRows) {
        const UINT rows = std::min(kBandRows, height - y);
        for (UINT r = 0; r < rows; ++r) {
            for (UINT x = 0; x < width; ++x) {
                // A linear congruential generator that relies on unsigned wrap-around. The seed
                // starts at 1, so the same size gives the same image in each run.
                seed = seed * 1103515245u + 12345u;
                BYTE* p = &band[(static_cast<size_t>(r) * width + x) * 3];
                // The top four bits, giving 0 to 15.
                const UINT noise = seed >> 28;
                // A left-to-right ramp plus noise that wraps past 255: at width 1000, x = 999
                // gives 254, and noise of 15 makes 269, stored as 13. Green ramps the same way
                // down the image.
                p[0] = static_cast<BYTE>((x * 255 / width + noise) & 0xFF);
                p[1] = static_cast<BYTE>(((y + r) * 255 / height + noise) & 0xFF);
                // An XOR pattern without noise, staying between 96 and 159.
                p[2] = static_cast<BYTE>(((x ^ (y + r)) & 0x3F) + 96);
            }
        }
        if (FAILED(hr = frame->WritePixels(rows, width * 3, width * 3 * rows, band.data()))) {
            return Fail("write", hr);
        }
    }
    if (FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit())) {
        return Fail("commit", hr);
    }
    // The handle still belongs to the stream, so it is not freed here and is valid only while
    // output lives. The length comes from Stat because the block can be larger than the data in
    // it.
    HGLOBAL block = nullptr;
    STATSTG stat{};
    if (FAILED(hr = GetHGlobalFromStream(output.Get(), &block)) || FAILED(hr = output->Stat(&stat, STATFLAG_NONAME))) {
        return Fail("output", hr);
    }
    const void* bytes = GlobalLock(block);
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(stat.cbSize.QuadPart));
    GlobalUnlock(block);
    // The encoded image builds up in memory during the measured work and is part of the growth, so
    // its size is printed alongside.
    std::printf("encode %ux%u: %.1f MiB peak growth (output %.1f MiB in memory)\n", width, height, PeakMiB() - before,
                static_cast<double>(stat.cbSize.QuadPart) / 1048576.0);
    return 0;
}

int Decode(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.put_void());
    if (FAILED(hr)) {
        return Fail("factory", hr);
    }
    ComPtr<IStream> input;
    ULONG written = 0;
    LARGE_INTEGER zero{};
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, input.put())) ||
        FAILED(hr = input->Write(file.data(), static_cast<ULONG>(file.size()), &written)) ||
        FAILED(hr = input->Seek(zero, STREAM_SEEK_SET, nullptr))) {
        return Fail("input", hr);
    }
    // By now the input exists both in the vector and in the stream, so neither copy counts as
    // growth; creating the decoder does.
    const double before = PeakMiB();
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
    GUID format{};
    if (FAILED(hr = factory->CreateDecoderFromStream(input.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                     decoder.put())) ||
        FAILED(hr = decoder->GetFrame(0, frame.put())) || FAILED(hr = frame->GetSize(&width, &height)) ||
        FAILED(hr = frame->GetPixelFormat(&format))) {
        return Fail("decoder", hr);
    }
    // 8-bit grey takes one byte per pixel; other formats are taken as three, so a wider format
    // would not fit this stride.
    const UINT stride = width * (format == GUID_WICPixelFormat8bppGray ? 1 : 3);
    std::vector<BYTE> band(static_cast<size_t>(stride) * kBandRows);
    for (UINT y = 0; y < height; y += kBandRows) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width),
                           static_cast<INT>(std::min(kBandRows, height - y))};
        if (FAILED(hr = frame->CopyPixels(&rect, stride, static_cast<UINT>(band.size()), band.data()))) {
            return Fail("copy", hr);
        }
    }
    std::printf("decode %ux%u: %.1f MiB peak growth beyond the %.1f MiB input\n", width, height, PeakMiB() - before,
                static_cast<double>(file.size()) / 1048576.0);
    return 0;
}

}  // namespace

// Exit codes are 0 for success, 1 for a failed step and 2 for wrong usage. The argument counts
// include the program name.
int main(int argc, char** argv)
{
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
        return Make(static_cast<UINT>(std::atoi(argv[2])), static_cast<UINT>(std::atoi(argv[3])), argv[4]);
    }
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        return Decode(argv[2]);
    }
    std::fprintf(stderr, "usage: qv_wic_peak make WIDTH HEIGHT OUT | decode IN\n");
    return 2;
}
