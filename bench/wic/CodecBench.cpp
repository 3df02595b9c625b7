// Our codecs against the libraries they wrap, on the same photograph in one run:
//   JPEG encode and banded decode of a 6000 x 4000 photo vs libjpeg-turbo called directly
//   with the same settings (quality 90, 4:2:0, BGR rows), and PNG encode of a 3000 x 2000
//   photo at our default (zlib level 4, adaptive filters) vs libpng at its defaults.
// The "bytes" counter is the encoded size, for the size side of the PNG comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>
#ifndef XMD_H
#define XMD_H
#endif
#include <jpeglib.h>

#include "qv/combase.h"
#include "qv/comptr.h"
#include "qv/memory.h"
#include "qv/wincodec.h"

namespace {

using Bytes = std::vector<BYTE>;

// Rows handed over per call by both the banded encode and the banded decode. The stride and buffer
// sizes below are worked out from it, so it can be changed here alone.
constexpr UINT kBandRows = 256;

// Turns a failed HRESULT into an exception whose message is the step's name; the code itself is
// not kept. Success codes other than S_OK pass. Nothing here catches the exception, so a failed
// step ends the run instead of yielding a misleading time.
void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        throw std::runtime_error(what);
    }
}

// COM is set up before CoCreateInstance, which depends on it. The result is dropped, so calling
// this again on a thread that is already set up does no harm.
ComPtr<IWICImagingFactory> Factory()
{
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IWICImagingFactory> factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           factory.put_void()),
          "factory");
    return factory;
}

// Copies the bytes into a new memory stream, so the stream does not depend on the vector
// afterwards. TRUE makes the stream free its memory block on the last release.
ComPtr<IStream> StreamOver(const Bytes& bytes)
{
    ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), "stream");
    ULONG written = 0;
    Check(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), "write");
    LARGE_INTEGER zero{};
    // Writing leaves the position after the last byte; without the rewind a decoder would start
    // reading at the end.
    Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "seek");
    return stream;
}

// Takes the length from Stat, then rewinds and reads the whole stream, so it does not matter where
// the writer left the position. STATFLAG_NONAME avoids a name string that the caller would have to
// free.
Bytes StreamBytes(IStream* stream)
{
    STATSTG stat{};
    Check(stream->Stat(&stat, STATFLAG_NONAME), "stat");
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "seek");
    ULONG read = 0;
    Check(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), "read");
    return bytes;
}

// Pixels are packed blue, green, red from the top row down with no row padding: pixel (x, y)
// starts at byte (y * width + x) * 3. Encoding relies on the stride being exactly width * 3.
struct Photo {
    UINT width = 0;
    UINT height = 0;
    Bytes bgr;
};

// A shared photograph tiled with mirroring to the size asked for, so the content stays
// photographic without seams.
Photo LoadPhoto(UINT width, UINT height)
{
    const std::string path = std::string(QV_SHARED_DIR) + "/images/wine.png";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the next check reports.
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    ComPtr<IWICImagingFactory> factory = Factory();
    ComPtr<IStream> stream = StreamOver(file);
    ComPtr<IWICBitmapDecoder> decoder;
    Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()),
          "decoder");
    ComPtr<IWICBitmapFrameDecode> frame;
    Check(decoder->GetFrame(0, frame.put()), "frame");
    UINT w = 0;
    UINT h = 0;
    Check(frame->GetSize(&w, &h), "size");
    // The frame's pixel format is not asked for: this size, the stride and the channel swap below
    // all rest on the image decoding to 24-bit RGB.
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    Check(frame->CopyPixels(nullptr, w * 3, static_cast<UINT>(rgb.size()), rgb.data()), "pixels");
    Photo photo;
    photo.width = width;
    photo.height = height;
    photo.bgr.resize(static_cast<size_t>(width) * height * 3);
    for (UINT y = 0; y < height; ++y) {
        // Odd tiles run backwards, so the edge row repeats where two tiles meet. With h = 100, y =
        // 99 and y = 100 both take row 99, and y = 199 and y = 200 both take row 0. Columns work
        // the same way.
        const UINT sy = (y / h) % 2 == 0 ? y % h : h - 1 - y % h;
        for (UINT x = 0; x < width; ++x) {
            const UINT sx = (x / w) % 2 == 0 ? x % w : w - 1 - x % w;
            const BYTE* s = &rgb[(static_cast<size_t>(sy) * w + sx) * 3];
            BYTE* d = &photo.bgr[(static_cast<size_t>(y) * width + x) * 3];
            // The source holds red first and the photo blue first, so the outer two channels
            // change places.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return photo;
}

// Built on the first call and then shared by the JPEG benchmarks, which fetch it before their
// timed loops so that loading is not measured. It holds 6000 * 4000 * 3 = 72,000,000 bytes.
const Photo& LargePhoto()
{
    static const Photo photo = LoadPhoto(6000, 4000);
    return photo;
}

const Photo& MediumPhoto()
{
    static const Photo photo = LoadPhoto(3000, 2000);
    return photo;
}

// quality above 0 sets "ImageQuality"; pngLevel 0 or above sets "PngCompressionLevel".
Bytes EncodeOurs(REFGUID container, const Photo& photo, float quality, int pngLevel = -1)
{
    // Factory, encoder and stream are made on each call, so their set-up counts towards the
    // measured time, as does the copy out of the stream at the end.
    ComPtr<IWICImagingFactory> factory = Factory();
    ComPtr<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(container, nullptr, encoder.put()), "encoder");
    ComPtr<IStream> output;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, output.put()), "stream");
    Check(encoder->Initialize(output.Get(), WICBitmapEncoderNoCache), "initialize");
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> bag;
    Check(encoder->CreateNewFrame(frame.put(), bag.put()), "new frame");
    // Options go into the property bag before the frame's Initialize, which is where the bag is
    // handed over; written later they would miss it.
    if (quality > 0.0f) {
        PROPBAG2 name{};
        name.pstrName = const_cast<wchar_t*>(L"ImageQuality");
        VARIANT value{};
        value.vt = VT_R4;
        value.fltVal = quality;
        Check(bag->Write(1, &name, &value), "quality");
    }
    if (pngLevel >= 0) {
        PROPBAG2 name{};
        name.pstrName = const_cast<wchar_t*>(L"PngCompressionLevel");
        VARIANT value{};
        value.vt = VT_I4;
        value.intVal = pngLevel;
        Check(bag->Write(1, &name, &value), "level");
    }
    Check(frame->Initialize(bag.Get()), "frame initialize");
    Check(frame->SetSize(photo.width, photo.height), "size");
    // SetPixelFormat takes a pointer it may write through, hence the local copy of the constant.
    GUID format = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&format), "format");
    const UINT stride = photo.width * 3;
    for (UINT y = 0; y < photo.height; y += kBandRows) {
        // The last band is cut to the rows that are left: with 4000 rows, 15 full bands reach row
        // 3840 and the sixteenth has 160.
        const UINT rows = std::min(kBandRows, photo.height - y);
        Check(frame->WritePixels(rows, stride, stride * rows,
                                 const_cast<BYTE*>(&photo.bgr[static_cast<size_t>(y) * stride])),
              "write");
    }
    // The frame is committed before the encoder, which finishes the container; the stream is read
    // back only after both.
    Check(frame->Commit(), "frame commit");
    Check(encoder->Commit(), "commit");
    return StreamBytes(output.Get());
}

// Return codes are not checked because the standard error manager prints a message and exits the
// process on a fatal error.
Bytes EncodeLibjpeg(const Photo& photo)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = photo.width;
    info.image_height = photo.height;
    info.input_components = 3;
    // A libjpeg-turbo extension that takes blue-first rows as they are, so no swap adds to the
    // time.
    info.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // jpeg_set_quality follows.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The library advances next_scanline itself as rows are written, so it serves as both loop
        // condition and row index.
        JSAMPROW row = const_cast<JSAMPROW>(&photo.bgr[static_cast<size_t>(info.next_scanline) * photo.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. The library allocates the buffer
    // with malloc and leaves it to the caller, so it is copied and then freed here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

void BM_JpegEncode_Ours(benchmark::State& state)
{
    const Photo& photo = LargePhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeOurs(GUID_ContainerFormatJpeg, photo, 0.9f).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_JpegEncode_Libjpeg(benchmark::State& state)
{
    const Photo& photo = LargePhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeLibjpeg(photo).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Encoded by libjpeg-turbo, so both decode benchmarks read the same bytes and neither depends on
// our encoder.
const Bytes& LargeJpeg()
{
    static const Bytes file = EncodeLibjpeg(LargePhoto());
    return file;
}

void BM_JpegDecodeBands_Ours(benchmark::State& state)
{
    const Bytes& file = LargeJpeg();
    // Made once outside the loop, unlike the stream, decoder and frame, which are made anew for
    // each pass and so are timed.
    ComPtr<IWICImagingFactory> factory = Factory();
    Bytes band;
    for (auto _ : state) {
        ComPtr<IStream> stream = StreamOver(file);
        ComPtr<IWICBitmapDecoder> decoder;
        Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()),
              "decoder");
        ComPtr<IWICBitmapFrameDecode> frame;
        Check(decoder->GetFrame(0, frame.put()), "frame");
        UINT width = 0;
        UINT height = 0;
        Check(frame->GetSize(&width, &height), "size");
        // Allocates on the first pass only; later passes find the vector already at this size.
        band.resize(static_cast<size_t>(width) * 3 * kBandRows);
        for (UINT y = 0; y < height; y += kBandRows) {
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width),
                               static_cast<INT>(std::min(kBandRows, height - y))};
            // The full buffer size is passed even for a short last band; the rectangle's height
            // limits what is copied.
            Check(frame->CopyPixels(&rect, width * 3, static_cast<UINT>(band.size()), band.data()), "copy");
        }
        benchmark::DoNotOptimize(band.data());
    }
}

void BM_JpegDecode_Libjpeg(benchmark::State& state)
{
    const Bytes& file = LargeJpeg();
    Bytes row;
    for (auto _ : state) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&info, TRUE);
        // Set between reading the header, which fills in a default output colour space, and
        // starting decompression, which acts on the choice.
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        row.resize(static_cast<size_t>(info.output_width) * 3);
        while (info.output_scanline < info.output_height) {
            // Each row overwrites the one before, so only a single decoded row is held.
            JSAMPROW pointer = row.data();
            jpeg_read_scanlines(&info, &pointer, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(row.data());
    }
}

// The write callback of libpng: the I/O pointer is the vector given to png_set_write_fn, which
// must outlive the writing.
void AppendPng(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes EncodeLibpngDefault(const Photo& photo)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, photo.width, photo.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The header declares RGB while the rows are blue first; this makes libpng swap the channels
    // as it writes.
    png_set_bgr(png);
    for (UINT y = 0; y < photo.height; ++y) {
        png_write_row(png, &photo.bgr[static_cast<size_t>(y) * photo.width * 3]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_PngEncode_Ours(benchmark::State& state)
{
    const Photo& photo = MediumPhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        // A quality of 0 and the default level of -1 leave both properties unset, so the encoder's
        // own default applies.
        bytes = EncodeOurs(GUID_ContainerFormatPng, photo, 0.0f).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Our encoder at other zlib levels, to show where the default sits.
void BM_PngEncode_OursLevel(benchmark::State& state)
{
    const Photo& photo = MediumPhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeOurs(GUID_ContainerFormatPng, photo, 0.0f, static_cast<int>(state.range(0))).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PngEncode_LibpngDefault(benchmark::State& state)
{
    const Photo& photo = MediumPhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeLibpngDefault(photo).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_JpegEncode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeBands_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode_Ours)->Unit(benchmark::kMillisecond);
// Runs the levels 1 to 6 inclusive, each read through state.range(0).
BENCHMARK(BM_PngEncode_OursLevel)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode_LibpngDefault)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
