// Encoder options: the bag's contract, output that keeps the source's JPEG quality, chroma
// subsampling and TIFF compression, and the encoder's order of calls.
#include <gtest/gtest.h>

#include <tiffio.h>
#ifndef XMD_H
#define XMD_H
#endif
#include <jpeglib.h>

#include <array>

#include "FixtureWriters.h"
#include "TestSupport.h"
#include "WicTestSupport.h"
#include "qv/combase.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;

// Encodes images and reads the results back with libjpeg and libtiff, so those checks do not rest
// on the imaging decoder. The tests that keep a source's settings decode it with a factory and
// then encode an unrelated pattern with the same one; the factory is the only link between the two
// steps, so sharing it is essential. The remaining tests drive the option bag, the encoder and the
// factory directly and compare result codes.
struct JpegTables {
    std::array<UINT16, DCTSIZE2> luminance{};
    int lumaH = 0;
    int lumaV = 0;
};

// Reading the header is enough: it runs up to the first scan, and the quantisation tables and
// sampling factors come before that. No pixel is decoded.
JpegTables ReadTables(const Bytes& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    JpegTables tables;
    for (int i = 0; i < DCTSIZE2; ++i) {
        // The tables belong to the decompressor and go away with jpeg_destroy_decompress, so the
        // values are copied out first.
        tables.luminance[i] = info.quant_tbl_ptrs[0]->quantval[i];
    }
    tables.lumaH = info.comp_info[0].h_samp_factor;
    tables.lumaV = info.comp_info[0].v_samp_factor;
    jpeg_destroy_decompress(&info);
    return tables;
}

// Goes through a temporary file because TIFFOpen takes a path. The file is closed before the
// function returns and the folder object goes out of scope.
uint16_t TiffCompression(const Bytes& file)
{
    qvtest::TempDir dir;
    const auto path = dir / "out.tif";
    qvtest::WriteFile(path, std::string(file.begin(), file.end()));
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // Must be a 16-bit variable: TIFFGetField takes its outputs as variadic arguments and writes
    // this tag as 16 bits, with no type check by the compiler.
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    return compression;
}

// Decodes the source with the factory, then encodes a new image with it, setting nothing.
Bytes ReencodeAfter(const Bytes& source, REFGUID container, IWICImagingFactory* factory)
{
    EXPECT_EQ(S_OK, wictest::Decode(source, factory).hr);
    return wictest::Encode(container, wictest::Pattern(48, 32, GUID_WICPixelFormat24bppBGR), {}, factory);
}

struct JpegSource {
    const char* name;
    int quality;
    int lumaH;
    int lumaV;
};

// The luma factors are relative to chroma factors of 1: 1x1 is 4:4:4, 2x2 is 4:2:0, 2x1 is 4:2:2
// and 1x2 is 4:4:0. Each row also has its own quality, so a fixed default cannot pass them all.
const JpegSource kJpegSources[] = {
    {"q60_444", 60, 1, 1},
    {"q75_420", 75, 2, 2},
    {"q95_422", 95, 2, 1},
    {"q30_440", 30, 1, 2},
};

class JpegKeepsTheSource : public wictest::ParamTest<JpegSource> {};

TEST_P(JpegKeepsTheSource, QuantisationTablesAndSubsampling)
{
    wictest::JpegFixture f;
    f.quality = GetParam().quality;
    f.lumaH = GetParam().lumaH;
    f.lumaV = GetParam().lumaV;
    const Bytes source = wictest::WriteJpeg(f);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    const Bytes output = ReencodeAfter(source, GUID_ContainerFormatJpeg, factory.Get());
    const JpegTables in = ReadTables(source);
    const JpegTables out = ReadTables(output);
    // A JPEG stores its tables, not the quality number they came from, so equal tables are the
    // evidence that the quality was kept.
    EXPECT_EQ(in.luminance, out.luminance);
    EXPECT_EQ(in.lumaH, out.lumaH);
    EXPECT_EQ(in.lumaV, out.lumaV);
}

INSTANTIATE_TEST_SUITE_P(Sources, JpegKeepsTheSource, testing::ValuesIn(kJpegSources),
                         [](const testing::TestParamInfo<JpegSource>& info) { return std::string(info.param.name); });

class JpegQuality : public qvtest::LeakCheckedTest {};

TEST_F(JpegQuality, WithoutAJpegSourceIsNinety)
{
    wictest::JpegFixture f;
    f.quality = 90;
    // The reference tables come from a fixture written at quality 90, because the number itself
    // cannot be read from a file.
    const JpegTables ninety = ReadTables(wictest::WriteJpeg(f));
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    const Bytes fresh = wictest::Encode(GUID_ContainerFormatJpeg, wictest::Pattern(48, 32, GUID_WICPixelFormat24bppBGR),
                                        {}, factory.Get());
    EXPECT_EQ(ninety.luminance, ReadTables(fresh).luminance);
    // Decoding a PNG with the same factory must leave the default alone, since it has no JPEG
    // quality to pass on.
    const Bytes afterPng = ReencodeAfter(wictest::WritePng({}), GUID_ContainerFormatJpeg, factory.Get());
    EXPECT_EQ(ninety.luminance, ReadTables(afterPng).luminance);
}

TEST_F(JpegQuality, AnExplicitOptionWins)
{
    wictest::JpegFixture f;
    f.quality = 50;
    const JpegTables fifty = ReadTables(wictest::WriteJpeg(f));
    wictest::EncodeOptions options;
    // The option runs from 0 to 1, so 0.5 has to give the tables of quality 50.
    options.quality = 0.5f;
    options.subsampling = WICJpegYCrCbSubsampling444;
    const Bytes output =
        wictest::Encode(GUID_ContainerFormatJpeg, wictest::Pattern(48, 32, GUID_WICPixelFormat24bppBGR), options);
    const JpegTables tables = ReadTables(output);
    EXPECT_EQ(fifty.luminance, tables.luminance);
    EXPECT_EQ(1, tables.lumaH);
}

struct TiffSource {
    const char* name;
    int compression;
    uint16_t written;
};

const TiffSource kTiffSources[] = {
    {"none", COMPRESSION_NONE, COMPRESSION_NONE},
    {"lzw", COMPRESSION_LZW, COMPRESSION_LZW},
    {"deflate", COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE},
    {"packbits", COMPRESSION_PACKBITS, COMPRESSION_PACKBITS},
    {"jpeg", COMPRESSION_JPEG, COMPRESSION_JPEG},
};

class TiffKeepsTheSource : public wictest::ParamTest<TiffSource> {};

TEST_P(TiffKeepsTheSource, Compression)
{
    wictest::TiffFixture f;
    f.compression = GetParam().compression;
    // JPEG strips need a multiple of 8 rows times the vertical subsampling; the other schemes take
    // any number.
    f.rowsPerStrip = 16;
    const Bytes source = wictest::WriteTiff(f);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    EXPECT_EQ(GetParam().written, TiffCompression(ReencodeAfter(source, GUID_ContainerFormatTiff, factory.Get())));
}

INSTANTIATE_TEST_SUITE_P(Sources, TiffKeepsTheSource, testing::ValuesIn(kTiffSources),
                         [](const testing::TestParamInfo<TiffSource>& info) { return std::string(info.param.name); });

class TiffFallback : public qvtest::LeakCheckedTest {};

TEST_F(TiffFallback, BilevelSchemesFallBackToLzwForGreyAndColour)
{
    wictest::TiffFixture f;
    f.samples = 1;
    f.bitsPerSample = 1;
    f.photometric = PHOTOMETRIC_MINISWHITE;
    // Fax compression holds one bit per pixel only, while the image encoded next has 24, so the
    // source's scheme cannot be carried over and LZW is expected.
    f.compression = COMPRESSION_CCITTFAX4;
    const Bytes source = wictest::WriteTiff(f);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    EXPECT_EQ(COMPRESSION_LZW, TiffCompression(ReencodeAfter(source, GUID_ContainerFormatTiff, factory.Get())));
}

class OptionsBag : public qvtest::LeakCheckedTest {};

TEST_F(OptionsBag, NamesTypesAndValidation)
{
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IWICBitmapEncoder> encoder;
    ASSERT_EQ(S_OK, factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put()));
    ComPtr<IStream> output = wictest::StreamOver({});
    ASSERT_EQ(S_OK, encoder->Initialize(output.Get(), WICBitmapEncoderNoCache));
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> bag;
    ASSERT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), bag.put()));

    ULONG count = 0;
    ASSERT_EQ(S_OK, bag->CountProperties(&count));
    ASSERT_EQ(4u, count);
    std::array<PROPBAG2, 4> info{};
    ULONG filled = 0;
    ASSERT_EQ(S_OK, bag->GetPropertyInfo(0, 4, info.data(), &filled));
    ASSERT_EQ(4u, filled);
    EXPECT_STREQ(L"ImageQuality", info[0].pstrName);
    EXPECT_EQ(VT_R4, info[0].vt);
    // The names are allocated for the caller, who has to free each of them with CoTaskMemFree.
    for (PROPBAG2& entry : info) {
        CoTaskMemFree(entry.pstrName);
    }

    struct Write {
        const wchar_t* name;
        VARTYPE type;
        float value;
        HRESULT expected;
    };
    // Every value is held as a float and converted by its type in the loop, so 0x30 is written as
    // the byte 48. Only the last write is accepted, and it goes to another option than
    // ImageQuality, whose default is read back at the end.
    const Write writes[] = {
        {L"ImageQuality", VT_R4, 1.5f, WINCODEC_ERR_VALUEOUTOFRANGE},
        {L"ImageQuality", VT_R8, 0.5f, DISP_E_TYPEMISMATCH},
        {L"NoSuchOption", VT_R4, 0.5f, WINCODEC_ERR_PROPERTYNOTFOUND},
        {L"JpegYCrCbSubsampling", VT_UI1, 9.0f, WINCODEC_ERR_VALUEOUTOFRANGE},
        {L"TiffCompressionMethod", VT_UI1, 0x30, WINCODEC_ERR_VALUEOUTOFRANGE},
        {L"PngCompressionLevel", VT_I4, 10.0f, WINCODEC_ERR_VALUEOUTOFRANGE},
        {L"PngCompressionLevel", VT_I4, 6.0f, S_OK},
    };
    for (const Write& w : writes) {
        PROPBAG2 name{};
        name.pstrName = const_cast<wchar_t*>(w.name);
        VARIANT value{};
        value.vt = w.type;
        if (w.type == VT_R4) {
            value.fltVal = w.value;
        } else if (w.type == VT_R8) {
            value.dblVal = w.value;
        } else if (w.type == VT_UI1) {
            value.bVal = static_cast<BYTE>(w.value);
        } else {
            value.intVal = static_cast<INT>(w.value);
        }
        EXPECT_EQ(w.expected, bag->Write(1, &name, &value)) << static_cast<const void*>(w.name);
    }
    PROPBAG2 quality{};
    quality.pstrName = const_cast<wchar_t*>(L"ImageQuality");
    VARIANT value{};
    HRESULT hr = E_FAIL;
    ASSERT_EQ(S_OK, bag->Read(1, &quality, nullptr, &value, &hr));
    EXPECT_EQ(VT_R4, value.vt);
    EXPECT_FLOAT_EQ(0.9f, value.fltVal) << "refused writes leave the default";
}

class EncoderOrder : public qvtest::LeakCheckedTest {};

// Each step of a frame's life in the wrong order is refused and the output stays unusable.
TEST_F(EncoderOrder, WrongCallsAreRefused)
{
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IWICBitmapEncoder> unknown;
    EXPECT_EQ(WINCODEC_ERR_COMPONENTNOTFOUND, factory->CreateEncoder(GUID_NULL, nullptr, unknown.put()));

    ComPtr<IWICBitmapEncoder> encoder;
    ASSERT_EQ(S_OK, factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()));
    ComPtr<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(WINCODEC_ERR_NOTINITIALIZED, encoder->CreateNewFrame(frame.put(), nullptr));
    ComPtr<IStream> output = wictest::StreamOver({});
    // This refused call must not count as initialisation: the next one, with a supported cache
    // option, still has to succeed.
    EXPECT_EQ(WINCODEC_ERR_UNSUPPORTEDOPERATION, encoder->Initialize(output.Get(), WICBitmapEncoderCacheInMemory));
    ASSERT_EQ(S_OK, encoder->Initialize(output.Get(), WICBitmapEncoderNoCache));
    ASSERT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), nullptr));
    ComPtr<IWICBitmapFrameEncode> second;
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, encoder->CreateNewFrame(second.put(), nullptr));

    // One row of 8 pixels at 3 bytes each, 24 bytes, which is the smallest valid stride and buffer
    // size below.
    BYTE row[8 * 3] = {};
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, frame->SetSize(8, 2)) << "before Initialize";
    ASSERT_EQ(S_OK, frame->Initialize(nullptr));
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, frame->WritePixels(1, 24, 24, row)) << "no size or format yet";
    ASSERT_EQ(S_OK, frame->SetSize(8, 2));
    GUID cmyk = GUID_WICPixelFormat32bppCMYK;
    // A refused format leaves the frame usable, as a supported one is accepted straight after.
    EXPECT_EQ(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, frame->SetPixelFormat(&cmyk));
    GUID rgb = GUID_WICPixelFormat24bppRGB;
    ASSERT_EQ(S_OK, frame->SetPixelFormat(&rgb));
    EXPECT_EQ(E_INVALIDARG, frame->SetResolution(0.0, 96.0));
    EXPECT_EQ(E_INVALIDARG, frame->WritePixels(1, 23, 24, row)) << "stride below a row";
    EXPECT_EQ(WINCODEC_ERR_INSUFFICIENTBUFFER, frame->WritePixels(1, 24, 23, row));
    ASSERT_EQ(S_OK, frame->WritePixels(1, 24, 24, row));
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, frame->SetSize(4, 4)) << "settings are fixed once rows arrive";
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, frame->Commit()) << "a row is missing";
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, encoder->Commit()) << "the frame is not committed";
    // One of the two rows is already written, so two more would make three. The refused call must
    // write nothing, because the single row that follows still has to fit.
    EXPECT_EQ(WINCODEC_ERR_CODECTOOMANYSCANLINES, frame->WritePixels(2, 24, 48, row));
    ASSERT_EQ(S_OK, frame->WritePixels(1, 24, 24, row));
    ASSERT_EQ(S_OK, frame->Commit());
    ASSERT_EQ(S_OK, encoder->Commit());
    EXPECT_EQ(WINCODEC_ERR_WRONGSTATE, encoder->Commit());
}

class Factory : public qvtest::LeakCheckedTest {};

TEST_F(Factory, AnswersItsInterfacesOnly)
{
    {
        // Every imaging object counts itself, so the fixture catches what a test leaves alive.
        const LONG before = QvLiveObjectCount();
        // Compared with the count taken just before, not with zero, so objects alive elsewhere do
        // not matter. The inner block releases this factory before the next part starts.
        ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
        EXPECT_EQ(before + 1, QvLiveObjectCount());
    }
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     unknown.put_void()));
    ComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(S_OK, unknown.As(&factory));
    ComPtr<IStream> notAStream;
    EXPECT_EQ(E_NOINTERFACE, unknown.As(&notAStream));
    ComPtr<IWICColorContext> context;
    ASSERT_EQ(S_OK, factory->CreateColorContext(context.put()));
    UINT size = 0;
    EXPECT_EQ(WINCODEC_ERR_NOTINITIALIZED, context->GetProfileBytes(0, nullptr, &size));
    EXPECT_EQ(E_INVALIDARG, context->InitializeFromMemory(nullptr, 4));
}

}  // namespace
