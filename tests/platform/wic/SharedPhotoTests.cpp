// The shared photographs: our PNG decoder agrees with libpng's own simplified reader, and
// every photo survives each container (lossless ones exactly).
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;

// Yields an empty list when the folder does not exist, which the test turns into a skip rather
// than a failure.
std::vector<std::filesystem::path> SharedPhotoPaths()
{
    std::vector<std::filesystem::path> photos;
    const auto folder = qvtest::SharedDir() / "images";
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".png") {
                photos.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no defined order; sorting makes the photos run in the same order
    // everywhere.
    std::sort(photos.begin(), photos.end());
    return photos;
}

Bytes ReadBytes(const std::filesystem::path& path)
{
    const std::string text = qvtest::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

// libpng's simplified reader, in the layout our decoder reported.
Bytes ReferencePixels(const Bytes& file, REFGUID format)
{
    png_image image{};
    // libpng checks this field before reading, so it must be set on the zeroed structure first.
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(0, png_image_begin_read_from_memory(&image, file.data(), file.size()));
    // The format has to be chosen between the two calls: begin fills in the file's own, and finish
    // converts to whatever stands here. PNG_IMAGE_SIZE below depends on it as well.
    image.format = format == GUID_WICPixelFormat8bppGray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for packed rows, the layout that wictest::Decode produces.
    EXPECT_NE(0, png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    return pixels;
}

class SharedPhotos : public qvtest::LeakCheckedTest {};

TEST_F(SharedPhotos, DecodeAsLibpngDoesAndSurviveEveryContainer)
{
    const auto photos = SharedPhotoPaths();
    if (photos.empty()) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    struct Target {
        const char* name;
        GUID container;
        double meanTolerance;  // average absolute difference per sample
    };
    const Target targets[] = {
        {"png", GUID_ContainerFormatPng, 0.0},
        {"tiff", GUID_ContainerFormatTiff, 0.0},
        {"jpeg", GUID_ContainerFormatJpeg, 5.0},
        {"wdp", GUID_ContainerFormatWmp, 5.0},
    };
    for (const auto& path : photos) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = ReadBytes(path);
        const wictest::Decoded ours = wictest::Decode(file);
        ASSERT_EQ(S_OK, ours.hr);
        // ReferencePixels treats whatever is not 8-bit grey as RGB, so other formats must be
        // stopped before the comparison.
        ASSERT_TRUE(ours.image.format == GUID_WICPixelFormat8bppGray ||
                    ours.image.format == GUID_WICPixelFormat24bppRGB)
            << "the shared photos are grey or colour";
        EXPECT_EQ(ReferencePixels(file, ours.image.format), ours.image.pixels);
        for (const Target& target : targets) {
            SCOPED_TRACE(target.name);
            const wictest::Decoded back = wictest::Decode(wictest::Encode(target.container, ours.image));
            ASSERT_EQ(S_OK, back.hr);
            EXPECT_EQ(ours.image.width, back.image.width);
            EXPECT_EQ(ours.image.height, back.image.height);
            // Containers store resolution in different units. PNG holds whole pixels per metre, so
            // 96 dpi becomes 3780 and reads back as about 96.01.
            EXPECT_NEAR(ours.image.dpiX, back.image.dpiX, 0.5);
            Bytes pixels = back.image.pixels;
            // The source is grey or RGB, so a decoder that reports BGR needs its first and third
            // bytes exchanged before samples can be compared by index.
            if (back.image.format == GUID_WICPixelFormat24bppBGR) {
                for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
                    std::swap(pixels[i], pixels[i + 2]);
                }
            }
            // Lossy containers: a bound on the average error, which shifted rows or swapped
            // channels exceed by far and compression noise does not.
            ASSERT_EQ(ours.image.pixels.size(), pixels.size());
            double total = 0.0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                total += std::abs(static_cast<int>(ours.image.pixels[i]) - static_cast<int>(pixels[i]));
            }
            // With a tolerance of 0.0 a single differing sample fails the check, which is how the
            // lossless containers are held to exact pixels.
            EXPECT_LE(total / static_cast<double>(pixels.size()), target.meanTolerance);
        }
    }
}

}  // namespace
