// A stream that fails under a decoder or an encoder: the failure comes back as a result code
// from the call that hit it, and no encoder reports a file it could not write.
#include <gtest/gtest.h>

#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;

struct Container {
    const char* name;
    GUID guid;
};

const Container kContainers[] = {
    {"png", GUID_ContainerFormatPng},
    {"jpeg", GUID_ContainerFormatJpeg},
    {"tiff", GUID_ContainerFormatTiff},
    {"wdp", GUID_ContainerFormatWmp},
};

// Runs each container against a stream that stops working after a set number of bytes, first under
// the decoder and then under the encoder.
class StreamFailure : public wictest::ParamTest<Container> {
protected:
    // Noise, so every container writes and reads many bytes.
    static wictest::Image Picture()
    {
        // The pattern supplies just the size and format; its 180,000 samples are all overwritten
        // with noise below.
        wictest::Image image = wictest::Pattern(300, 200, GUID_WICPixelFormat24bppRGB);
        UINT seed = 7;
        for (BYTE& sample : image.pixels) {
            seed = seed * 1103515245u + 12345u;
            sample = static_cast<BYTE>(seed >> 24);
        }
        return image;
    }
};

TEST_P(StreamFailure, AFailingReadFailsTheDecode)
{
    const Bytes file = wictest::Encode(GetParam().guid, Picture());
    for (double fraction : {0.0, 0.3, 0.8}) {
        // Declared before the COM pointers so that it is destroyed after them; it lives on the
        // stack, and they may still hold references to it.
        wictest::ProbeStream stream(file);
        // The limit counts bytes delivered, so 0.0 refuses the first non-empty read and 0.8 lets
        // the decoder get well into the pixel data.
        stream.FailReadsAfter(static_cast<ULONGLONG>(static_cast<double>(file.size()) * fraction));
        ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
        ComPtr<IWICBitmapDecoder> decoder;
        // The failure may surface on opening, on fetching the frame or on copying. Each later step
        // runs only if the earlier ones succeeded, so hr ends as the first failure.
        HRESULT hr = factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
        ComPtr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(hr)) {
            hr = decoder->GetFrame(0, frame.put());
        }
        if (SUCCEEDED(hr)) {
            Bytes pixels(300 * 200 * 3);
            hr = frame->CopyPixels(nullptr, 900, static_cast<UINT>(pixels.size()), pixels.data());
        }
        EXPECT_TRUE(FAILED(hr)) << "reads failing after " << fraction << " of the file";
    }
}

TEST_P(StreamFailure, AFailingWriteFailsTheEncode)
{
    const wictest::Image image = Picture();
    for (ULONGLONG limit : {0ull, 100ull, 20000ull}) {
        wictest::ProbeStream stream({});
        stream.FailWritesAfter(limit);
        ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
        ComPtr<IWICBitmapEncoder> encoder;
        ASSERT_EQ(S_OK, factory->CreateEncoder(GetParam().guid, nullptr, encoder.put()));
        // Everything up to SetPixelFormat must succeed even with a limit of 0, so an encoder may
        // report a write failure no earlier than WritePixels.
        ASSERT_EQ(S_OK, encoder->Initialize(&stream, WICBitmapEncoderNoCache));
        ComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), nullptr));
        ASSERT_EQ(S_OK, frame->Initialize(nullptr));
        ASSERT_EQ(S_OK, frame->SetSize(image.width, image.height));
        // SetPixelFormat takes a pointer it can write through, so it gets a copy and the const
        // image is left alone.
        GUID format = image.format;
        ASSERT_EQ(S_OK, frame->SetPixelFormat(&format));
        HRESULT hr = S_OK;
        // Twenty bands of 10 rows, 9000 bytes each. An encoder that buffers may accept them all
        // and fail in one of the commits instead.
        for (UINT y = 0; y < image.height && SUCCEEDED(hr); y += 10) {
            hr = frame->WritePixels(10, 900, 9000, const_cast<BYTE*>(image.pixels.data()) + y * 900);
        }
        if (SUCCEEDED(hr)) {
            hr = frame->Commit();
        }
        if (SUCCEEDED(hr)) {
            hr = encoder->Commit();
        }
        EXPECT_TRUE(FAILED(hr)) << "writes failing after " << limit << " bytes";
        // Checked whichever call failed, including the case where the frame's own commit succeeded
        // and the encoder's did not.
        EXPECT_TRUE(FAILED(frame->Commit())) << "a failed frame stays failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamFailure, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

}  // namespace
