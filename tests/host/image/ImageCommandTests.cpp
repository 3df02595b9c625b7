// quilvane image reduce|smooth|scale|analyse|deblock: exit codes, what is written and what
// an independent reader finds in the output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FixtureWriters.h"
#include "TestSupport.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;

struct Container {
    const char* name;
    GUID format;
    const char* extension;
};
// The extension goes into both file names, so the output asks for the container the input already
// has.
const Container kContainers[] = {{"png", GUID_ContainerFormatPng, "png"},
                                 {"jpeg", GUID_ContainerFormatJpeg, "jpg"},
                                 {"tiff", GUID_ContainerFormatTiff, "tif"},
                                 {"wdp", GUID_ContainerFormatWmp, "wdp"}};

// Returns the path as text because it is passed on as a command-line argument.
std::string WriteImage(const qvtest::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const auto path = dir / name;
    qvtest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
}

// Sets both axes to one resolution, since the commands derive their scale from the resolution the
// image declares.
wictest::Image Pattern(UINT width, UINT height, REFGUID format, double dpi)
{
    wictest::Image image = wictest::Pattern(width, height, format);
    image.dpiX = image.dpiY = dpi;
    return image;
}

wictest::Decoded DecodeFile(const std::string& path)
{
    const std::string text = qvtest::ReadFile(path);
    return wictest::Decode(Bytes(text.begin(), text.end()));
}

// The tool's path from the search path, empty when it is not installed.
std::string ToolPath(const char* tool)
{
    // "command -v" is built into the shell, so it has to be run through sh. Its exit code is
    // nonzero when the tool is not found.
    auto result = qvtest::Run("/bin/sh", {"-c", std::string("command -v ") + tool});
    // The shell ends its answer with a newline, which would otherwise become part of the program
    // name that is run later.
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) {
        result.out.pop_back();
    }
    return result.exitCode == 0 ? result.out : std::string();
}

// What exiftool reads of an image: size, resolution and whether it carries an ICC profile.
struct ToolView {
    long width = 0;
    long height = 0;
    double dpiX = 0;
    bool profile = false;
    std::string raw;  // exiftool's answer, for messages
};

// Asks exiftool for JSON (-j) with plain numbers (-n), so the values can be read without parsing
// units or text. Tags the file lacks are left out of the answer, and the view keeps its zero or
// false for them.
ToolView ReadWithExiftool(const std::string& exiftool, const std::string& path)
{
    const auto result =
        qvtest::Run(exiftool, {"-j", "-n", "-ImageWidth", "-ImageHeight", "-XResolution", "-PixelsPerUnitX",
                               "-ProfileClass", "-ICC_Profile:ProfileVersion", path});
    EXPECT_EQ(0, result.exitCode) << result.err;
    // With exceptions turned off, text that is not JSON gives a discarded value. That is no array,
    // so it ends in the reported failure below instead of an exception.
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    ToolView view;
    view.raw = result.out;
    if (!json.is_array() || json.empty()) {
        ADD_FAILURE() << result.out;
        return view;
    }
    // exiftool answers with an array holding one object per file, and one file was asked for.
    const auto& tags = json[0];
    view.width = tags.value("ImageWidth", 0L);
    view.height = tags.value("ImageHeight", 0L);
    if (tags.contains("XResolution")) {
        view.dpiX = tags["XResolution"].get<double>();
    } else if (tags.contains("PixelsPerUnitX")) {
        // PNG stores pixels per metre, and an inch is 0.0254 m: 11811 pixels per metre give
        // 299.9994 dpi.
        view.dpiX = tags["PixelsPerUnitX"].get<double>() * 0.0254;
    }
    // Either tag is enough, as both are read from inside an embedded profile.
    view.profile = tags.contains("ProfileClass") || tags.contains("ProfileVersion");
    return view;
}

class ReduceCommand : public testing::TestWithParam<Container> {};

// 1200 x 1200 grey at 600 dpi with a profile, target 300: exiftool finds 600 x 600 at the
// 300 dpi reached, with the profile, in the same container.
TEST_P(ReduceCommand, WritesTheReducedImageInTheInputsContainer)
{
    const Container& c = GetParam();
    qvtest::TempDir dir;
    // From 600 to 300 dpi is a factor of 2, so 1200 pixels become 600 on each side.
    wictest::Image image = Pattern(1200, 1200, GUID_WICPixelFormat8bppGray, 600);
    image.profile = wictest::IccProfile("GRAY");
    const std::string in = WriteImage(dir, std::string("in.") + c.extension, wictest::Encode(c.format, image));
    const std::string out = (dir / (std::string("out.") + c.extension)).string();
    const auto result = qvtest::RunHost({"image", "reduce", in, out, "--target-dpi", "300"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const wictest::Decoded decoded = DecodeFile(out);
    // The checks below read the decoded image, so a failed decode has to end the test here.
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(c.format, decoded.container);
    EXPECT_EQ(GUID_WICPixelFormat8bppGray, decoded.image.format);
    EXPECT_DOUBLE_EQ(300.0, decoded.image.dpiX);
    EXPECT_DOUBLE_EQ(300.0, decoded.image.dpiY);
    EXPECT_EQ(image.profile, decoded.image.profile);
    const std::string exiftool = ToolPath("exiftool");
    // The skip comes after the decoder's checks, so those run on machines without exiftool too.
    // The test then shows as skipped unless one of them failed.
    if (exiftool.empty()) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const ToolView view = ReadWithExiftool(exiftool, out);
    EXPECT_EQ(600, view.width) << view.raw;
    EXPECT_EQ(600, view.height) << view.raw;
    // exiftool reads no resolution from a JPEG XR codestream; the decode above checked it.
    if (c.format != GUID_ContainerFormatWmp) {
        // The margin takes up the rounding of a resolution stored as whole pixels per metre.
        EXPECT_NEAR(300.0, view.dpiX, 0.5) << view.raw;
    }
    EXPECT_TRUE(view.profile) << view.raw;
}

// Names each test after its container, so a failure shows the format instead of an index.
INSTANTIATE_TEST_SUITE_P(Containers, ReduceCommand, testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// One command line and what it must lead to. A width of 0 marks a case that must leave no output
// behind.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;  // IN and OUT stand for the files
    int exitCode;
    UINT width;  // of the output, 0 when none is written
    UINT height;
};

// Every tool on one 400 x 200 colour PNG at 96 dpi.
TEST(ImageCommands, RunEachToolAndExitAsDocumented)
{
    // Exit code 0 goes with a written image, 3 with an image that is left as it is, 2 with
    // arguments that are refused and 1 with an output that is the input. The matrix scales each
    // axis by the length of its row: with 0,1,-0.5,0 the height is drawn at half size, so its 96
    // dpi act as 192. Reaching 48 then takes a factor of 4 in height (200 to 50) but 2 in width
    // (400 to 200).
    const CommandCase cases[] = {
        {"reduce", {"image", "reduce", "IN", "OUT", "--target-dpi", "48"}, 0, 200, 100},
        {"reduce quarter turn",
         {"image", "reduce", "IN", "OUT", "--target-dpi", "48", "--matrix", "0,1,-0.5,0"},
         0,
         200,
         50},
        {"reduce needs nothing", {"image", "reduce", "IN", "OUT", "--target-dpi", "96"}, 3, 0, 0},
        {"reduce thirty degrees",
         {"image", "reduce", "IN", "OUT", "--target-dpi", "48", "--matrix", "0.866,0.5,-0.5,0.866"},
         3,
         0,
         0},
        {"smooth", {"image", "smooth", "IN", "OUT", "--limit-dpi", "150"}, 0, 800, 400},
        {"smooth quarter turn",
         {"image", "smooth", "IN", "OUT", "--limit-dpi", "150", "--matrix", "0,1,-1,0"},
         0,
         800,
         400},
        {"smooth sharp enough", {"image", "smooth", "IN", "OUT", "--limit-dpi", "72"}, 3, 0, 0},
        {"scale linear", {"image", "scale", "IN", "OUT", "--size", "123x45", "--method", "linear"}, 0, 123, 45},
        // A reduction by more than 3 takes the scalers' wide arithmetic.
        {"scale by 8", {"image", "scale", "IN", "OUT", "--size", "50x25", "--method", "nearest"}, 0, 50, 25},
        {"scale up", {"image", "scale", "IN", "OUT", "--size", "1000x30", "--method", "linear"}, 0, 1000, 30},
        {"deblock", {"image", "deblock", "IN", "OUT"}, 0, 400, 200},
        {"scale size 0", {"image", "scale", "IN", "OUT", "--size", "0x45", "--method", "linear"}, 2, 0, 0},
        {"scale size too big", {"image", "scale", "IN", "OUT", "--size", "32768x45", "--method", "linear"}, 2, 0, 0},
        {"scale size text", {"image", "scale", "IN", "OUT", "--size", "big", "--method", "linear"}, 2, 0, 0},
        {"scale method", {"image", "scale", "IN", "OUT", "--size", "10x10", "--method", "cubic"}, 2, 0, 0},
        {"matrix of three", {"image", "reduce", "IN", "OUT", "--target-dpi", "48", "--matrix", "1,0,1"}, 2, 0, 0},
        {"matrix not numbers", {"image", "reduce", "IN", "OUT", "--target-dpi", "48", "--matrix", "a,b,c,d"}, 2, 0, 0},
        {"no target", {"image", "reduce", "IN", "OUT"}, 2, 0, 0},
        {"target 0", {"image", "reduce", "IN", "OUT", "--target-dpi", "0"}, 2, 0, 0},
        {"no tool", {"image"}, 2, 0, 0},
        {"output names another container", {"image", "reduce", "IN", "OUT.jpg", "--target-dpi", "48"}, 2, 0, 0},
        {"output is the input", {"image", "reduce", "IN", "IN", "--target-dpi", "48"}, 1, 0, 0},
    };
    // The folder and the input are shared by the cases, so no case may change the input.
    qvtest::TempDir dir;
    const std::string in = WriteImage(
        dir, "in.png", wictest::Encode(GUID_ContainerFormatPng, Pattern(400, 200, GUID_WICPixelFormat24bppRGB, 96)));
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered output, so a file left by an earlier case cannot upset
        // the check that nothing was written.
        const std::string out = (dir / ("out" + std::to_string(n++) + ".png")).string();
        std::vector<std::string> arguments;
        for (const auto& a : c.arguments) {
            // Swaps the placeholders for real paths and passes other arguments through unchanged.
            // OUT.jpg adds to the full name, as in out3.png.jpg, so that its last extension names
            // JPEG while the input is a PNG.
            arguments.push_back(a == "IN" ? in : a == "OUT" ? out : a == "OUT.jpg" ? out + ".jpg" : a);
        }
        const auto result = qvtest::RunHost(arguments);
        EXPECT_EQ(c.exitCode, result.exitCode) << c.name << ": " << result.err;
        // Both names an output could have are checked, because one case asks for the .jpg name.
        if (c.width == 0) {
            EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(out + ".jpg")) << c.name;
            // Exit code 3 is no failure of the tool, so the message has to tell the user why there
            // is no output.
            if (c.exitCode == 3) {
                EXPECT_NE(std::string::npos, result.err.find("nothing written")) << c.name << ": " << result.err;
            }
            // Leaving here also keeps the case with the single argument "image" away from
            // arguments[1] below.
            continue;
        }
        const wictest::Decoded decoded = DecodeFile(out);
        // Ends the whole test, so later cases do not run after an output that cannot be decoded.
        ASSERT_EQ(S_OK, decoded.hr) << c.name;
        EXPECT_EQ(c.width, decoded.image.width) << c.name;
        EXPECT_EQ(c.height, decoded.image.height) << c.name;
        EXPECT_EQ(GUID_WICPixelFormat24bppRGB, decoded.image.format) << c.name;
        // A reduced or smoothed image declares the resolution it reached; scale and deblock
        // keep the source's.
        const bool resampled = c.arguments[1] == "reduce" || c.arguments[1] == "smooth";
        // The resolution follows the pixel count because the image keeps its physical size: 400
        // pixels at 96 dpi reduced to 200 give 48 dpi.
        EXPECT_DOUBLE_EQ(resampled ? 96.0 * c.width / 400 : 96.0, decoded.image.dpiX) << c.name;
        // Worked out apart from the width, since a matrix can scale the axes differently: the
        // quarter turn's 50 rows out of 200 declare 24 dpi, while its width declares 48.
        EXPECT_DOUBLE_EQ(resampled ? 96.0 * c.height / 200 : 96.0, decoded.image.dpiY) << c.name;
    }
}

TEST(ImageCommands, FailOnInputsThatAreNotImagesWithoutWriting)
{
    qvtest::TempDir dir;
    const Bytes png = wictest::Encode(GUID_ContainerFormatPng, Pattern(64, 64, GUID_WICPixelFormat8bppGray, 600));
    // The first half still begins as a PNG, so the failure has to come from the data ending early
    // and not from an unknown format.
    Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    wictest::PngFixture palette;
    // Colour type 3 is PNG's indexed colour. The file is valid, which is why its case expects 3,
    // declined, and not 1, failed.
    palette.colourType = 3;
    palette.dpi = 600;
    // The inputs are written while the table is built, except absent.png, which is only named. The
    // lying size claims 100000 x 100000 pixels, ten thousand million, over the data of a 64 x 64
    // image.
    const struct {
        const char* name;
        std::string input;
        int exitCode;
    } cases[] = {
        {"missing file", (dir / "absent.png").string(), 1},
        {"truncated", WriteImage(dir, "truncated.png", truncated), 1},
        {"not an image", WriteImage(dir, "text.png", Bytes(100, 'x')), 1},
        {"lying size", WriteImage(dir, "huge.png", wictest::PatchPngSize(png, 100000, 100000)), 1},
        {"palette declined", WriteImage(dir, "palette.png", wictest::WritePng(palette)), 3},
    };
    for (const auto& c : cases) {
        // The cases can share one output path because none of them may create it.
        const std::string out = (dir / "out.png").string();
        const auto result = qvtest::RunHost({"image", "reduce", c.input, out, "--target-dpi", "300"});
        EXPECT_EQ(c.exitCode, result.exitCode) << c.name << ": " << result.err;
        // A failure and a declined image both have to say something on the error stream.
        EXPECT_FALSE(result.err.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

// A setting raises or lowers the decoders' pixel limit.
TEST(ImageCommands, HonourThePixelLimit)
{
    qvtest::TempDir dir;
    // The image has 100 x 100 = 10000 pixels, so 9999 is the highest limit that must refuse it and
    // 10000 the lowest that must let it through.
    const std::string in = WriteImage(
        dir, "in.png", wictest::Encode(GUID_ContainerFormatPng, Pattern(100, 100, GUID_WICPixelFormat8bppGray, 600)));
    const std::string out = (dir / "out.png").string();
    auto result = qvtest::RunHost({"image", "--max-image-pixels", "9999", "reduce", in, out, "--target-dpi", "300"});
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    // The same option after the tool's name must work as it does before it.
    result = qvtest::RunHost({"image", "reduce", in, out, "--target-dpi", "300", "--max-image-pixels", "9999"});
    EXPECT_EQ(1, result.exitCode) << result.err;
    // A limit equal to the pixel count is accepted. The refused runs and this one share an output
    // path, so the check for a missing file has to come before this run.
    result = qvtest::RunHost({"image", "--max-image-pixels", "10000", "reduce", in, out, "--target-dpi", "300"});
    EXPECT_EQ(0, result.exitCode) << result.err;
}

TEST(ImageCommands, AnalysePrintsTheMeasurementAsJson)
{
    qvtest::TempDir dir;
    // Quality 10 quantises coarsely, which gives the analysis visible 8 x 8 block edges to
    // measure.
    wictest::JpegFixture blocky;
    blocky.width = 256;
    blocky.height = 192;
    blocky.quality = 10;
    const std::string in = WriteImage(dir, "in.jpg", wictest::WriteJpeg(blocky));
    const auto result = qvtest::RunHost({"image", "analyse", in});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << result.out;
    // The fallback 0 differs from the expected value, so a missing key fails the check just as a
    // wrong number does.
    EXPECT_EQ(256, json.value("width", 0));
    EXPECT_EQ(192, json.value("height", 0));
    EXPECT_EQ("24bppBGR", json.value("pixel_format", ""));
    EXPECT_TRUE(json.value("measured", false));
    // Just the presence of these keys is checked; their values are left open.
    for (const char* key : {"blocking", "blocking_class", "size_class", "heavy_blocking", "block_ratio"}) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
}

}  // namespace

// The libraries only some work needs are loaded when it comes: reducing a JPEG or a PNG maps
// none of them, a TIFF brings in its codec and nothing else. The loader's own trace says what
// was mapped; the image is checked too, since a lazily loaded codec must still work.
TEST(ImageCommands, LoadOnlyTheLibrariesTheImageNeeds)
{
    qvtest::TempDir dir;
    const struct {
        const char* name;
        REFGUID format;
        std::vector<std::string> loaded;
        std::vector<std::string> absent;
    } cases[] = {
        {"jpg", GUID_ContainerFormatJpeg, {}, {"libtiff", "libzip", "libxml2"}},
        {"png", GUID_ContainerFormatPng, {}, {"libtiff", "libzip", "libxml2"}},
        {"tif", GUID_ContainerFormatTiff, {"libtiff"}, {"libzip", "libxml2"}},
    };
    for (const auto& c : cases) {
        const std::string in =
            WriteImage(dir, std::string("in.") + c.name,
                       wictest::Encode(c.format, Pattern(64, 64, GUID_WICPixelFormat24bppBGR, 1200)));
        const std::string out = (dir / (std::string("out.") + c.name)).string();
        // env sets LD_DEBUG for the host process alone. The loader writes its trace to the error
        // stream, which is why the library names are looked for in result.err.
        const auto result = qvtest::Run(
            "/usr/bin/env", {"LD_DEBUG=files", QV_HOST_PATH, "image", "reduce", in, out, "--target-dpi", "300"});
        ASSERT_EQ(0, result.exitCode) << c.name << ": " << result.err;
        const wictest::Decoded decoded = DecodeFile(out);
        ASSERT_EQ(S_OK, decoded.hr) << c.name;
        // From 1200 to 300 dpi is a factor of 4, and 64 / 4 = 16.
        EXPECT_EQ(16u, decoded.image.width) << c.name;
        // Each library mapped shows in the trace as "file=<soname> ..."
        for (const std::string& library : c.loaded) {
            // Searching for the start of the file name leaves the version suffix open, so libtiff
            // matches whichever version is installed.
            EXPECT_NE(std::string::npos, result.err.find("file=" + library)) << c.name << " needs " << library;
        }
        for (const std::string& library : c.absent) {
            EXPECT_EQ(std::string::npos, result.err.find("file=" + library)) << c.name << " loaded " << library;
        }
    }
}
