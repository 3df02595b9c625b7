// Hostile jobs and images through the real host: each case states what must become of it.
// Whatever the input, the host converts, passes the page on, keeps the image, or fails the
// job with a reason and no output; it never crashes, hangs or allocates without bound.
#include <gtest/gtest.h>

#include <functional>

#include "HostileJobs.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qvtest::PackageBuilder;

// Converted and ImageUnchanged both need a rewritten page and differ in whether it refers to a new
// image; PagePassed is told by the page not being rewritten.
enum class Outcome {
    Converted,       // the page was converted and its image changed
    PagePassed,      // the page went out as it came
    ImageUnchanged,  // the page went through the converter, the image stayed as it was
    JobFailed,       // exit status 1, the reason on standard error, no output
};

// Changes come in two stages: edit works on the items before the package is zipped, bytes on the
// finished zip, for damage such as a false size in a header. Either may be null, which skips that
// stage.
struct BadInputCase {
    const char* name;
    std::function<void(PackageBuilder&)> edit;
    std::function<void(std::string&)> bytes;  // changes to the written package
    std::vector<std::string> arguments;       // beyond the conversion request
    Outcome outcome;
    // Not looked at for JobFailed, where there is no output to read a page from.
    int page;            // the page the outcome is about (1-based)
    const char* reason;  // part of the job's reason on standard error (JobFailed only)
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

// Item names in the package have no leading slash, while kPhoto is written as markup refers to it,
// with one; kPhoto.substr(1) turns it into the item name.
const std::string kPage1 = "Documents/1/Pages/1.fpage";
const std::string kPage1Rels = "Documents/1/Pages/_rels/1.fpage.rels";
const std::string kPage2 = "Documents/1/Pages/2.fpage";
const std::string kPage2Rels = "Documents/1/Pages/_rels/2.fpage.rels";
const std::string kPhoto = "/Resources/Images/photo.jpg";

// Page 1 draws one image, made here, at the given size in 1/96 inch.
std::function<void(PackageBuilder&)> PageOneDraws(const std::string& item, std::string bytes, int width, int height,
                                                  double wide, double high)
{
    // The captures are copies, because the returned function runs in the test, long after the
    // arguments of this call are gone.
    return [=](PackageBuilder& p) {
        p.Add(item, bytes);
        // The whole page is replaced, so the image made here is the one image it draws and the
        // outcome cannot come from the example's own content.
        p.Replace(kPage1, qvtest::FixedPage(qvtest::ImagePath("/" + item, width, height, wide, high)));
        // The relationships must follow the markup: they now name the new image in place of what
        // the example's page required.
        p.Replace(kPage1Rels, qvtest::RequiredResources({"/" + item}));
    };
}

// A million brushes take half a minute in the release build and ten times that under the
// sanitizers, so those builds check a tenth of them; memory use does not depend on the count.
#ifdef QV_SANITIZE
constexpr int kManyBrushes = 100000;
#else
constexpr int kManyBrushes = 1000000;
#endif

std::string PhotoPaths(int count)
{
    // 1500 pixels across 180 units of 1/96 inch is 1500 / 1.875 = 800 pixels per inch, and 1000
    // pixels down 120 units gives the same.
    const std::string one = qvtest::ImagePath(kPhoto, 1500, 1000, 180, 120);
    std::string body;
    // Reserving the full length first spares the million-brush case repeated copies of a growing
    // string.
    body.reserve(one.size() * count);
    for (int i = 0; i < count; ++i) {
        body += one;
    }
    return body;
}

std::string DictionaryWith(const std::string& body)
{
    return "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">" +
           body + "</ResourceDictionary>";
}

// Wraps a single photo in depth nested Canvas elements, so the markup's depth grows while the
// drawing stays the same. The callers use 100 levels against a limit of 50, and 200 levels under
// the default limit.
std::string Nested(int depth)
{
    std::string body;
    for (int i = 0; i < depth; ++i) {
        body += "<Canvas>";
    }
    body += qvtest::ImagePath(kPhoto, 1500, 1000, 180, 120);
    for (int i = 0; i < depth; ++i) {
        body += "</Canvas>";
    }
    return body;
}

// The table is built before main runs, so images passed to PageOneDraws are made or read then.
// ExampleItem is called inside a lambda and so runs with the test; it uses a path constant of
// another source file, which might not be initialised yet while this table is being built.
const BadInputCase kCases[] = {
    {"ExampleAsItIs", nullptr, nullptr, {}, Outcome::Converted, 1, ""},

    // Resource dictionaries that lead back to themselves.
    {"PageIsItsOwnDictionary",
     [](PackageBuilder& p) {
         // The page names itself as the source of its resources, so a reader that followed the
         // reference blindly would load the same part forever.
         p.Replace(kPage2, qvtest::FixedPage("<FixedPage.Resources><ResourceDictionary Source=\"/" + kPage2 +
                                             "\"/></FixedPage.Resources>" + PhotoPaths(1)));
         p.Replace(kPage2Rels, qvtest::RequiredResources({"/" + kPage2, kPhoto}));
     },
     nullptr,
     {},
     Outcome::PagePassed,
     2,
     ""},
    {"DictionariesIncludeEachOther",
     [](PackageBuilder& p) {
         // The loop here runs between two dictionary parts and does not pass through the page.
         // Unlike the page that includes itself, this one must still be converted.
         p.Add("Resources/a.dict", DictionaryWith("<ResourceDictionary Source=\"/Resources/b.dict\"/>"));
         p.Add("Resources/b.dict", DictionaryWith("<ResourceDictionary Source=\"/Resources/a.dict\"/>"));
         p.Replace(kPage2, qvtest::FixedPage("<FixedPage.Resources><ResourceDictionary Source=\"/Resources/a.dict\"/>"
                                             "</FixedPage.Resources>" +
                                             PhotoPaths(1)));
         p.Replace(kPage2Rels, qvtest::RequiredResources({"/Resources/a.dict", "/Resources/b.dict", kPhoto}));
     },
     nullptr,
     {},
     Outcome::Converted,
     2,
     ""},
    {"StaticResourceNobodyDefines",
     [](PackageBuilder& p) {
         // The unknown key belongs to a path of its own, beside an ordinary photo, and still the
         // whole page must go out as it came.
         p.Replace(kPage2,
                   qvtest::FixedPage("<Path Data=\"M 0,0 L 1,1\" Fill=\"{StaticResource Nowhere}\"/>" + PhotoPaths(1)));
     },
     nullptr,
     {},
     Outcome::PagePassed,
     2,
     ""},

    // Sizes.
    {"TenThousandPages",
     [](PackageBuilder& p) {
         // The document is rewritten to list the new pages alone. Their names start with p, so
         // they cannot clash with the example's 1.fpage and 2.fpage, whose items stay in the
         // package.
         std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
         for (int i = 1; i <= 10000; ++i) {
             document += "<PageContent Source=\"Pages/p" + std::to_string(i) + ".fpage\"/>";
             const std::string page = "Documents/1/Pages/p" + std::to_string(i) + ".fpage";
             p.Add(page, qvtest::FixedPage(PhotoPaths(1)));
             p.Add("Documents/1/Pages/_rels/p" + std::to_string(i) + ".fpage.rels",
                   qvtest::RequiredResources({kPhoto}));
         }
         // The case looks at page 10000, the last one listed, so a conversion that gave up partway
         // would be noticed.
         p.Replace("Documents/1/FixedDocument.fdoc", document + "</FixedDocument>");
     },
     nullptr,
     {},
     Outcome::Converted,
     10000,
     ""},
    {"GigabyteDeclaredImage",
     nullptr,
     [](std::string& zip) { qvtest::DeclareInflatedSize(zip, kPhoto.substr(1), 1u << 30); },
     {},
     Outcome::Converted,
     1,
     ""},
    {"MillionBrushesOfOneImage",
     [](PackageBuilder& p) { p.Replace(kPage1, qvtest::FixedPage(PhotoPaths(kManyBrushes))); },
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},

    // Images of odd shapes and contents.
    {"OnePixelImage",
     PageOneDraws("Resources/one.png", qvtest::MakePng(1, 1, qvtest::PngColour::Rgb), 1, 1, 0.01, 0.01),
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"OnePixelImageDrawnLarge",
     PageOneDraws("Resources/one.png", qvtest::MakePng(1, 1, qvtest::PngColour::Rgb), 1, 1, 96, 96),
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"OneRowImage32768Wide",
     PageOneDraws("Resources/row.png", qvtest::MakePng(32768, 1, qvtest::PngColour::Rgb), 32768, 1, 96, 1),
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},
    {"ImagePastPixelLimit", nullptr, nullptr, {"--max-image-pixels", "1000"}, Outcome::ImageUnchanged, 1, ""},
    {"GreyImage",
     PageOneDraws("Resources/grey.png", qvtest::MakePng(3000, 2000, qvtest::PngColour::Grey), 3000, 2000, 96, 64),
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},
    {"TruncatedJpeg",
     [](PackageBuilder& p) { p.Replace(kPhoto.substr(1), qvtest::ExampleItem(kPhoto.substr(1)).substr(0, 2000)); },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"TextCalledJpeg",
     [](PackageBuilder& p) { p.Replace(kPhoto.substr(1), "not an image at all"); },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"PngHeaderClaimsHugeSize",
     PageOneDraws("Resources/huge.png", qvtest::PngClaimingSize(65536, 65536), 65536, 65536, 96, 96),
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},

    // jxrlib runs in a process of its own; its crash must cost only the image.
    {"JpegXrDecoderProcessCrashes",
     PageOneDraws("Resources/broken.wdp",
                  qvtest::ReadFile(std::filesystem::path(QV_TEST_INPUTS_DIR) /
                                   "image_decoder/jxr_decoder_process_crashes_in_highpass.wdp"),
                  16, 16, 96, 96),
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"JpegXrTransformationOutOfRange",
     PageOneDraws("Resources/turned.wdp",
                  qvtest::ReadFile(std::filesystem::path(QV_TEST_INPUTS_DIR) /
                                   "image_decoder/jxr_transformation_out_of_range.wdp"),
                  16, 16, 96, 96),
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},

    // Part names.
    {"NonAsciiPartName",
     PageOneDraws("Resources/Bilder/fot\xC3\xB3.png", qvtest::MakePng(3000, 2000, qvtest::PngColour::Rgb), 3000, 2000,
                  96, 64),
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},
    {"PercentEncodedPartName",
     PageOneDraws("Resources/my%20photo.png", qvtest::MakePng(3000, 2000, qvtest::PngColour::Rgb), 3000, 2000, 96, 64),
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},
    {"ImageSourceNamesMissingPart",
     [](PackageBuilder& p) {
         // The relationships stay as they were, so the missing part is named in the markup alone.
         // The page still counts one image, which must not be new.
         p.Replace(kPage1, qvtest::FixedPage(qvtest::ImagePath("/Resources/none.png", 10, 10, 96, 96)));
     },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},

    // Markup.
    {"PageNotWellFormed",
     [](PackageBuilder& p) { p.Replace(kPage1, qvtest::FixedPage(PhotoPaths(1) + "<Canvas>")); },
     nullptr,
     {},
     Outcome::PagePassed,
     1,
     ""},
    {"PageWithDoctype",
     [](PackageBuilder& p) {
         // The declaration goes before the root element, where XML allows it, so the markup is
         // well formed and the outcome rests on the DOCTYPE itself.
         p.Replace(kPage1, "<!DOCTYPE FixedPage [<!ENTITY a \"aaaa\">]>" + qvtest::FixedPage(PhotoPaths(1)));
     },
     nullptr,
     {},
     Outcome::PagePassed,
     1,
     ""},
    {"PageNestsPastDepthLimit",
     [](PackageBuilder& p) { p.Replace(kPage1, qvtest::FixedPage(Nested(100))); },
     nullptr,
     {"--max-markup-depth", "50"},
     Outcome::PagePassed,
     1,
     ""},
    {"PageNestsDeeplyWithinLimit",
     [](PackageBuilder& p) { p.Replace(kPage1, qvtest::FixedPage(Nested(200))); },
     nullptr,
     {},
     Outcome::Converted,
     1,
     ""},
    {"BadNumbersInTransform",
     [](PackageBuilder& p) {
         // The six fields mix valid numbers with a NaN, a number too large for a double and a
         // letter. The page itself is still rewritten; the image under the transform is what stays
         // as it was.
         p.Replace(kPage1,
                   qvtest::FixedPage("<Canvas RenderTransform=\"1,0,0,nan,1e999,x\">" + PhotoPaths(1) + "</Canvas>"));
     },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"SingularTransform",
     [](PackageBuilder& p) {
         // A matrix of zeros collapses the drawing to a point and has no inverse, so no printed
         // size, and hence no resolution, can be worked out for the image.
         p.Replace(kPage1, qvtest::FixedPage("<Canvas RenderTransform=\"0,0,0,0,0,0\">" + PhotoPaths(1) + "</Canvas>"));
     },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},
    {"BadViewbox",
     [](PackageBuilder& p) {
         std::string page = qvtest::FixedPage(PhotoPaths(1));
         // The text searched for must match what ImagePath writes for this photo. It is 13
         // characters long, so exactly the four Viewbox numbers are replaced, by a negative width
         // and a height beyond the range of a float. If it were not found, replace would throw.
         page.replace(page.find("0,0,1500,1000"), 13, "0,0,-5,1e40");
         p.Replace(kPage1, page);
     },
     nullptr,
     {},
     Outcome::ImageUnchanged,
     1,
     ""},

    // Tickets and limits.
    {"TicketNotXml",
     [](PackageBuilder& p) { p.Replace("Metadata/Page1_PT.xml", "<psf:PrintTicket"); },
     nullptr,
     {},
     Outcome::JobFailed,
     1,
     "1.fpage"},
    {"PartPastPartLimit", nullptr, nullptr, {"--max-part-bytes", "50000"}, Outcome::JobFailed, 1, "photo.jpg"},
    {"PackagePastTotalLimit", nullptr, nullptr, {"--max-total-bytes", "50000"}, Outcome::JobFailed, 1, "limit"},
};

class BadInputSuite : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputSuite, EndsAsStated)
{
    const BadInputCase& c = GetParam();
    qvtest::TempDir temp;
    // Each case starts from a fresh copy of the example, so no edit carries over to the next.
    PackageBuilder package = qvtest::ExamplePackage();
    if (c.edit) {
        c.edit(package);
    }
    package.Write(temp / "built.xps");
    // The written file is read back so that bytes can alter the zip in memory; built.xps on disk
    // keeps the form it had before that change.
    std::string bytes = qvtest::ReadFile(temp / "built.xps");
    if (c.bytes) {
        c.bytes(bytes);
    }
    // Every case asks for resolution conversion, and the case's own arguments follow this request.
    std::vector<std::string> arguments = {"--set", "JobResConversion=ON"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    qvtest::HostRun run = qvtest::ConvertWithHost(temp.path(), bytes, arguments);

    if (c.outcome == Outcome::JobFailed) {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_FALSE(run.outputWritten);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // No output exists after a failed job, so the page checks below would have nothing to
        // open.
        return;
    }
    // These two are assertions because SentPageOf reads the output file; going on without it would
    // hide the host's own message behind a read error.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(run.outputWritten);
    // The names to compare with come from built.xps, not from the altered bytes, so a header
    // falsified by the case does not disturb the check.
    const qvtest::SentPage page = qvtest::SentPageOf(temp.path(), temp / "built.xps", c.page);
    SCOPED_TRACE(page.name + " images " + std::to_string(page.images) + " new " + std::to_string(page.newImages));
    switch (c.outcome) {
    case Outcome::Converted:
        EXPECT_TRUE(page.rewritten);
        // One new image is enough here; other images on the page may have been kept.
        EXPECT_GT(page.newImages, 0u);
        break;
    case Outcome::PagePassed: EXPECT_FALSE(page.rewritten); break;
    case Outcome::ImageUnchanged:
        EXPECT_TRUE(page.rewritten);
        // Without this check a page that had lost its image would also pass, since it has no new
        // images either.
        EXPECT_GT(page.images, 0u);
        EXPECT_EQ(page.newImages, 0u);
        break;
    // Already handled by the return above; listed so that the switch names every outcome.
    case Outcome::JobFailed: break;
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadInputSuite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

}  // namespace
