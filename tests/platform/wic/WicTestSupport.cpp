/*
 * Builds synthetic images, sends them through WIC encoders and decoders in memory, and supplies a
 * stream that counts its traffic and fails on demand. An Image from Pattern goes through Encode
 * into a memory stream whose bytes come back as a file, and Decode takes such bytes back to an
 * Image. Both create a factory through NewFactory, which also initialises COM, unless the caller
 * passes one. Encode reports problems as test failures, while Decode returns the result code of
 * its main steps so that tests can expect a refusal. BytesPerPixel sets the packed row size used
 * on both sides.
 */
#include "WicTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "TestSupport.h"
#include "qv/combase.h"
#include "qv/memory.h"
#include "qv/oleauto.h"

namespace wictest {

ComPtr<IWICImagingFactory> NewFactory()
{
    // The test thread joins the multithreaded apartment once; later calls answer S_FALSE.
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                     factory.put_void()));
    return factory;
}

ComPtr<IStream> StreamOver(const Bytes& bytes)
{
    ComPtr<IStream> stream;
    // A null handle with TRUE makes the stream allocate its own memory and free it on the last
    // release, so the bytes passed in need not outlive the call.
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    ULONG written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
    }
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end; without the rewind a decoder would find nothing to
    // read.
    EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    return stream;
}

Bytes StreamBytes(IStream* stream)
{
    // The size comes from Stat and the read starts at the beginning, so the result does not depend
    // on where the encoder left the position.
    STATSTG stat{};
    EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    ULONG read = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(S_OK, stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
    }
    return bytes;
}

UINT BytesPerPixel(REFGUID format)
{
    if (format == GUID_WICPixelFormat8bppGray || format == GUID_WICPixelFormat8bppIndexed) {
        return 1;
    }
    if (format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat24bppRGB) {
        return 3;
    }
    if (format == GUID_WICPixelFormat16bppGray) {
        return 2;
    }
#if !defined(_WIN32)
    // Our imaging component reports grey with alpha as it is; the system's has no such format.
    if (format == GUID_WICPixelFormat16bppGrayAlpha) {
        return 2;
    }
#endif
    if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppBGRA ||
        format == GUID_WICPixelFormat32bppCMYK) {
        return 4;
    }
    if (format == GUID_WICPixelFormat48bppRGB) {
        return 6;
    }
    if (format == GUID_WICPixelFormat64bppRGBA) {
        return 8;
    }
    // Zero means an unlisted format. Decode takes it as a sign to leave the pixels out, and
    // Pattern would make an image without samples.
    return 0;
}

Image Pattern(UINT width, UINT height, REFGUID format)
{
    Image image;
    image.width = width;
    image.height = height;
    image.format = format;
    // This counts bytes, not colour channels: a 16-bit sample takes two of the ramps below, one
    // for each byte.
    const UINT channels = BytesPerPixel(format);
    image.pixels.resize(static_cast<size_t>(width) * height * channels);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // The ramps stay within a byte: 20 to 220 across, 40 to 220 down and 120 to 220 along
            // the diagonal. The std::max calls avoid dividing by zero when the image is one pixel
            // wide or high.
            BYTE* p = &image.pixels[(static_cast<size_t>(y) * width + x) * channels];
            // Distinct smooth ramps per channel: swapping channels or rows changes the values a lot.
            const UINT values[3] = {x * 200 / std::max(1u, width - 1) + 20, y * 180 / std::max(1u, height - 1) + 40,
                                    (x + y) * 100 / std::max(1u, width + height - 2) + 120};
            for (UINT c = 0; c < channels; ++c) {
                // A fourth byte reuses the first ramp, since 3 % 3 is 0.
                p[c] = static_cast<BYTE>(values[c % 3]);
            }
        }
    }
    return image;
}

namespace {

// Sets one named encoder option. The values used here are plain numbers, so the VARIANT can be
// passed by value and needs no clearing.
void WriteOption(IPropertyBag2* bag, const wchar_t* name, VARIANT value)
{
    PROPBAG2 option{};
    option.pstrName = const_cast<wchar_t*>(name);
    EXPECT_EQ(S_OK, bag->Write(1, &option, &value));
}

}  // namespace

Bytes Encode(REFGUID container, const Image& image, const EncodeOptions& options, IWICImagingFactory* factory)
{
    ComPtr<IWICImagingFactory> own = factory != nullptr ? ComPtr<IWICImagingFactory>(factory) : NewFactory();
    ComPtr<IWICBitmapEncoder> encoder;
    EXPECT_EQ(S_OK, own->CreateEncoder(container, nullptr, encoder.put()));
    if (!encoder) {
        return {};
    }
    ComPtr<IStream> output = StreamOver({});
    EXPECT_EQ(S_OK, encoder->Initialize(output.Get(), WICBitmapEncoderNoCache));
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> bag;
    EXPECT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), bag.put()));
    // A negative option means "not set" and is left out of the bag, so the encoder uses its
    // default; 0 is a real value and is written. The bag must be filled before frame->Initialize,
    // which is where the encoder receives it.
    if (options.quality >= 0.0f) {
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = options.quality;
        WriteOption(bag.Get(), L"ImageQuality", value);
    }
    if (options.subsampling >= 0) {
        VARIANT value{};
        value.vt = VT_UI1;
        value.bVal = static_cast<BYTE>(options.subsampling);
        WriteOption(bag.Get(), L"JpegYCrCbSubsampling", value);
    }
    if (options.tiffCompression >= 0) {
        VARIANT value{};
        value.vt = VT_UI1;
        value.bVal = static_cast<BYTE>(options.tiffCompression);
        WriteOption(bag.Get(), L"TiffCompressionMethod", value);
    }
    EXPECT_EQ(S_OK, frame->Initialize(bag.Get()));
    EXPECT_EQ(S_OK, frame->SetSize(image.width, image.height));
    EXPECT_EQ(S_OK, frame->SetResolution(image.dpiX, image.dpiY));
    GUID format = image.format;
    EXPECT_EQ(S_OK, frame->SetPixelFormat(&format));
    if (!image.profile.empty()) {
        ComPtr<IWICColorContext> context;
        EXPECT_EQ(S_OK, own->CreateColorContext(context.put()));
        EXPECT_EQ(S_OK, context->InitializeFromMemory(image.profile.data(), static_cast<UINT>(image.profile.size())));
        IWICColorContext* contexts[] = {context.Get()};
        EXPECT_EQ(S_OK, frame->SetColorContexts(1, contexts));
    }
    const UINT stride = image.width * BytesPerPixel(image.format);
    // Zero rows per write stands for the whole image in one call. With 600 rows and a band of 37,
    // the last call carries the remaining 8.
    const UINT band = options.rowsPerWrite == 0 ? image.height : options.rowsPerWrite;
    for (UINT y = 0; y < image.height; y += band) {
        const UINT rows = std::min(band, image.height - y);
        EXPECT_EQ(S_OK, frame->WritePixels(rows, stride, stride * rows,
                                           const_cast<BYTE*>(image.pixels.data()) + static_cast<size_t>(y) * stride));
    }
    // WIC expects the frame to be committed before its encoder, and the stream holds a finished
    // file only after both.
    EXPECT_EQ(S_OK, frame->Commit());
    EXPECT_EQ(S_OK, encoder->Commit());
    return StreamBytes(output.Get());
}

Decoded Decode(const Bytes& file, IWICImagingFactory* factory, std::size_t startAt)
{
    Decoded result;
    ComPtr<IWICImagingFactory> own = factory != nullptr ? ComPtr<IWICImagingFactory>(factory) : NewFactory();
    // Puts filler in front of the file and leaves the stream at the file's first byte. With
    // startAt 16 the file's offset 0 is stream position 16, so a decoder that seeks from the
    // stream's start instead of from where it was given the stream would read the wrong bytes.
    Bytes framed(startAt, 0x5A);
    framed.insert(framed.end(), file.begin(), file.end());
    ComPtr<IStream> input = StreamOver(framed);
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(startAt);
    result.hr = input->Seek(offset, STREAM_SEEK_SET, nullptr);
    if (FAILED(result.hr)) {
        return result;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    result.hr = own->CreateDecoderFromStream(input.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(result.hr)) {
        return result;
    }
    (void)decoder->GetContainerFormat(&result.container);
    ComPtr<IWICBitmapFrameDecode> frame;
    result.hr = decoder->GetFrame(0, frame.put());
    if (FAILED(result.hr)) {
        return result;
    }
    Image& image = result.image;
    EXPECT_EQ(S_OK, frame->GetSize(&image.width, &image.height));
    EXPECT_EQ(S_OK, frame->GetPixelFormat(&image.format));
    EXPECT_EQ(S_OK, frame->GetResolution(&image.dpiX, &image.dpiY));
    UINT count = 0;
    // A count of zero with no array asks just how many contexts there are; the fetch below runs
    // only if there is at least one.
    const HRESULT contexts = frame->GetColorContexts(0, nullptr, &count);
    // Wine's JPEG decoder refuses the query (WINCODEC_ERR_UNSUPPORTEDOPERATION) instead of
    // reporting none; Windows' and ours answer it.
    if (!(qvtest::RunningOnWine() && contexts == QvHresult(0x88982F81u))) {
        EXPECT_EQ(S_OK, contexts);
    }
    if (SUCCEEDED(contexts) && count > 0) {
        ComPtr<IWICColorContext> context;
        EXPECT_EQ(S_OK, own->CreateColorContext(context.put()));
        IWICColorContext* contexts[] = {context.Get()};
        UINT got = 0;
        EXPECT_EQ(S_OK, frame->GetColorContexts(1, contexts, &got));
        UINT size = 0;
        // The first call reports the profile's length and the second fills a buffer of that
        // length. One context is fetched even if the frame has more.
        EXPECT_EQ(S_OK, context->GetProfileBytes(0, nullptr, &size));
        image.profile.resize(size);
        EXPECT_EQ(S_OK, context->GetProfileBytes(size, image.profile.data(), &size));
    }
    const UINT channels = BytesPerPixel(image.format);
    // Still a success: the size, format, resolution and profile are filled in, and the empty pixel
    // buffer shows that the layout is not one handled here.
    if (channels == 0) {
        result.hr = S_OK;
        return result;
    }
    const UINT stride = image.width * channels;
    image.pixels.resize(static_cast<size_t>(stride) * image.height);
    // The buffer has its full size before the copy, so after a failed decode the pixels are not
    // empty. Callers must look at hr first.
    result.hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(image.pixels.size()), image.pixels.data());
    return result;
}

Bytes IccProfile(const char colourSpace[4], UINT tagBytes)
{
    // A header, a tag table with one private tag, and that tag's data: noise, so the profile
    // does not shrink to a few bytes when a container compresses it.
    const UINT kTagData = tagBytes;
    // 128 bytes of header, 4 for the tag count and 12 for one tag entry put the tag's data at
    // offset 144, the value stored at 136 below.
    Bytes profile(128 + 4 + 12 + kTagData, 0);
    auto put32 = [&profile](size_t at, UINT value) {
        for (int i = 0; i < 4; ++i) {
            // ICC numbers are big-endian: 144 is stored as 00 00 00 90 in hexadecimal.
            profile[at + i] = static_cast<BYTE>(value >> (24 - 8 * i));
        }
    };
    put32(0, static_cast<UINT>(profile.size()));
    profile[8] = 2;  // version 2.1
    profile[9] = 0x10;
    std::memcpy(&profile[12], "mntr", 4);
    // Exactly four characters are copied, so a shorter colour space name must be padded with
    // spaces, like the "XYZ " below.
    std::memcpy(&profile[16], colourSpace, 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    // D50 illuminant, as every profile's header carries it.
    const BYTE illuminant[12] = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
    std::memcpy(&profile[68], illuminant, sizeof(illuminant));
    put32(128, 1);
    std::memcpy(&profile[132], "qvtd", 4);
    put32(136, 144);
    put32(140, kTagData);
    UINT seed = 12345;
    for (UINT i = 0; i < kTagData; ++i) {
        seed = seed * 1103515245u + 12345u;
        profile[144 + i] = static_cast<BYTE>(seed >> 16);
    }
    return profile;
}

ProbeStream::ProbeStream(const Bytes& bytes) : m_inner(StreamOver(bytes)) {}

STDMETHODIMP ProbeStream::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        // The caller owns the reference it receives, so a decoder that asks for the interface and
        // never releases it shows up in References().
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP ProbeStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // A request that would cross the limit fails whole and delivers nothing. With a limit of 100
    // and 90 bytes read, asking for 20 fails, while asking for 10 still succeeds.
    if (m_bytesRead + cb > m_readLimit) {
        return STG_E_READFAULT;
    }
    ULONG read = 0;
    const HRESULT hr = m_inner->Read(pv, cb, &read);
    // Counts what was delivered, not what was asked for, so a short read at the end adds just its
    // real length. Bytes read again after a seek count again.
    m_bytesRead += read;
    if (pcbRead != nullptr) {
        *pcbRead = read;
    }
    return hr;
}

STDMETHODIMP ProbeStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    // As with reads, a write is taken whole or refused whole, so the inner stream never receives
    // part of a refused one.
    if (m_bytesWritten + cb > m_writeLimit) {
        return STG_E_MEDIUMFULL;
    }
    m_bytesWritten += cb;
    return m_inner->Write(pv, cb, pcbWritten);
}

int MaxDifference(const Bytes& a, const Bytes& b)
{
    // Different lengths fail the test, but the common part is still compared so that the indexing
    // stays in range. Two empty buffers give 0.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // The samples are widened to int so that the difference keeps its sign until std::abs: 3
        // against 250 gives 247.
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    }
    return worst;
}

}  // namespace wictest
