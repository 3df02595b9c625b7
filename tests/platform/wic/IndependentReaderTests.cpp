// What our encoders write, as tools that share no code with us read it: exiftool for every
// container and tiffinfo for TIFF. Each check skips when its tool is not installed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

#include "TestSupport.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;

// The tool's full path from PATH, or empty when it is not installed.
std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    // The bound is inclusive so that the last folder is handled: for "/a:/b" start goes 0, 3, 6
    // and stops past the length of 5. An empty PATH passes once and finds nothing.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        // Empty PATH elements are skipped instead of being taken as the current folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return {};
}

// One encoder case: what to encode, and the keys and values exiftool should report for it.
struct Written {
    const char* name;
    GUID container;
    const char* extension;
    GUID format;
    // exiftool's names for what it found (-n: numbers as stored).
    const char* widthKey;
    const char* heightKey;
    const char* resolutionKey;  // empty: the container has none exiftool reports as dpi
    const char* componentsKey;
    // Compared with whatever componentsKey names. For PNG that is the colour type, so 2 means RGB
    // and 0 grey, not a channel count.
    int components;
};

// The names become test names, so they must be unique and use only letters, digits and
// underscores.
const Written kWritten[] = {
    {"jpeg_colour", GUID_ContainerFormatJpeg, "jpg", GUID_WICPixelFormat24bppBGR, "ImageWidth", "ImageHeight",
     "XResolution", "ColorComponents", 3},
    {"jpeg_grey", GUID_ContainerFormatJpeg, "jpg", GUID_WICPixelFormat8bppGray, "ImageWidth", "ImageHeight",
     "XResolution", "ColorComponents", 1},
    {"png_colour", GUID_ContainerFormatPng, "png", GUID_WICPixelFormat24bppRGB, "ImageWidth", "ImageHeight", "",
     "ColorType", 2},
    {"png_grey", GUID_ContainerFormatPng, "png", GUID_WICPixelFormat8bppGray, "ImageWidth", "ImageHeight", "",
     "ColorType", 0},
    {"tiff_colour", GUID_ContainerFormatTiff, "tif", GUID_WICPixelFormat24bppBGR, "ImageWidth", "ImageHeight",
     "XResolution", "SamplesPerPixel", 3},
    {"tiff_grey", GUID_ContainerFormatTiff, "tif", GUID_WICPixelFormat8bppGray, "ImageWidth", "ImageHeight",
     "XResolution", "SamplesPerPixel", 1},
    {"wdp_colour", GUID_ContainerFormatWmp, "wdp", GUID_WICPixelFormat24bppRGB, "ImageWidth", "ImageHeight",
     "WidthResolution", "", 0},
    {"wdp_grey", GUID_ContainerFormatWmp, "wdp", GUID_WICPixelFormat8bppGray, "ImageWidth", "ImageHeight",
     "WidthResolution", "", 0},
};

class IndependentReader : public wictest::ParamTest<Written> {
protected:
    // Encodes the case's image to a file before each test, so the tests only read m_path. Width
    // and height differ, so swapping them would be noticed.
    void SetUp() override
    {
        const Written& w = GetParam();
        m_image = wictest::Pattern(91, 57, w.format);
        m_image.dpiX = 300.0;
        m_image.dpiY = 300.0;
        // The profile's colour space has to match the pixels. ICC signatures are four characters,
        // hence the trailing space in "RGB ".
        m_image.profile = wictest::IccProfile(w.format == GUID_WICPixelFormat8bppGray ? "GRAY" : "RGB ");
        const Bytes file = wictest::Encode(w.container, m_image);
        m_path = m_dir / (std::string("out.") + w.extension);
        qvtest::WriteFile(m_path, std::string(file.begin(), file.end()));
    }

    qvtest::TempDir m_dir;
    std::filesystem::path m_path;
    wictest::Image m_image;
};

TEST_P(IndependentReader, ExiftoolSeesSizeResolutionLayoutAndProfile)
{
    const std::string exiftool = FindTool("exiftool");
    if (exiftool.empty()) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const Written& w = GetParam();
    const qvtest::RunResult run = qvtest::Run(exiftool, {"-j", "-n", m_path.string()});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // exiftool prints a JSON array with one object per file, so the single file is element 0.
    const nlohmann::json tags = nlohmann::json::parse(run.out).at(0);
    // A missing key yields the default, so it shows up as a failed comparison with the tags
    // printed, not as an exception.
    EXPECT_EQ(m_image.width, tags.value(w.widthKey, 0u)) << tags.dump(1);
    EXPECT_EQ(m_image.height, tags.value(w.heightKey, 0u));
    // The PNG cases have an empty key and are checked in stored units: 300 dpi is 11811.02 per
    // metre, kept as a whole number, hence the tolerance of 1. Unit 1 is the metre.
    if (*w.resolutionKey != '\0') {
        EXPECT_NEAR(300.0, tags.value(w.resolutionKey, 0.0), 0.01);
    } else {
        // pHYs: pixels per metre.
        EXPECT_NEAR(300.0 / 0.0254, tags.value("PixelsPerUnitX", 0.0), 1.0);
        EXPECT_EQ(1, tags.value("PixelUnits", 0));
    }
    if (*w.componentsKey != '\0') {
        // The default is -1 because 0 is a real answer, the colour type of a grey PNG.
        EXPECT_EQ(w.components, tags.value(w.componentsKey, -1));
    }
    EXPECT_EQ("mntr", tags.value("ProfileClass", std::string()));
    EXPECT_EQ(w.format == GUID_WICPixelFormat8bppGray ? "GRAY" : "RGB ", tags.value("ColorSpaceData", std::string()));
}

INSTANTIATE_TEST_SUITE_P(Containers, IndependentReader, testing::ValuesIn(kWritten),
                         [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

// Inherits SetUp and so reads the same kind of file. Being a class of its own lets it run with the
// TIFF cases alone.
class TiffinfoReader : public IndependentReader {};

TEST_P(TiffinfoReader, SeesTheSameTags)
{
    const Written& w = GetParam();
    const std::string tiffinfo = FindTool("tiffinfo");
    if (tiffinfo.empty()) {
        GTEST_SKIP() << "tiffinfo is not installed";
    }
    const qvtest::RunResult run = qvtest::Run(tiffinfo, {m_path.string()});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // These checks match tiffinfo's printed text, so they depend on its wording. The numbers
    // repeat the size and resolution chosen in SetUp.
    EXPECT_NE(std::string::npos, run.out.find("Image Width: 91 Image Length: 57")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Resolution: 300, 300 pixels/inch")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find(std::string("Samples/Pixel: ") + std::to_string(w.components)))
        << run.out;
    // Comparing the byte count shows that the profile was stored at its full length, not merely
    // that one is present.
    EXPECT_NE(std::string::npos,
              run.out.find("ICC Profile: <present>, " + std::to_string(m_image.profile.size()) + " bytes"))
        << run.out;
}

// Filters the shared table, so a TIFF row added there is picked up by both suites.
std::vector<Written> TiffCases()
{
    std::vector<Written> cases;
    std::copy_if(std::begin(kWritten), std::end(kWritten), std::back_inserter(cases),
                 [](const Written& w) { return w.container == GUID_ContainerFormatTiff; });
    return cases;
}

// ValuesIn copies the cases, so passing a temporary vector is fine.
INSTANTIATE_TEST_SUITE_P(Tiff, TiffinfoReader, testing::ValuesIn(TiffCases()),
                         [](const testing::TestParamInfo<Written>& info) { return std::string(info.param.name); });

}  // namespace
