// Faults of the container fail the job with one line naming the part, leave no output file
// and never touch the input.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "PipelineFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qvtest::PackageBuilder;

// Runs a table of broken packages through one parameterised test. A row starts from the basic
// package, changes the package model, then patches the bytes of the written zip, then tightens the
// limits, and finally picks where the output goes. That order matters, since the byte patches look
// up offsets that exist only in the finished file. The zip helpers turn an item name into the
// place of its local header or directory record, and the little-endian writers overwrite single
// fields there. The limits live outside the test, so the fixture saves and restores them around
// each row.
enum class OutputPlace { Beside, SameAsInput, MissingFolder, ParentIsFile };

// A null function leaves its step out. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct BadInput {
    const char* name;
    std::function<void(PackageBuilder&)> edit;  // changes to the basic package
    std::function<void(std::string&)> bytes;    // changes to the written file
    std::function<void(qv::pipeline::Limits&)> limits;
    OutputPlace output;
    const char* reason;  // part of the one-line reason
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

// The item's local header and compressed data in a zip written by PackageBuilder.
std::size_t DataOffset(const std::string& zip, const std::string& item, std::size_t* localHeader)
{
    // Local headers come before the central directory, so the first hit is the name in the local
    // header, which starts 30 bytes earlier. The item must be in the zip, and its name must not
    // occur in anything written before it.
    std::size_t name = zip.find(item);
    *localHeader = name - 30;
    // The extra field's length, low byte first: bytes 04 00 give 4. The casts keep a byte above
    // 0x7F from being sign-extended into a wrong length.
    auto extra = static_cast<unsigned char>(zip[*localHeader + 28]) | static_cast<unsigned char>(zip[*localHeader + 29])
                                                                          << 8;
    // The data follows the name and the extra field. With the header at 0, the 25 characters of
    // kPage1 and no extra field, it starts at 30 + 25 = 55.
    return name + item.size() + extra;
}

// Writes the low byte first whatever the host's byte order: 0x00FFFFFF becomes FF FF FF 00. The
// length of the file stays the same, so offsets found earlier still hold.
void PutLittle32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The central directory record of the item.
std::size_t CentralRecord(const std::string& zip, const std::string& item)
{
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
        // A central record holds its name at offset 46. Only the first item.size() characters are
        // compared, so an earlier entry whose name merely begins with the item would match too.
        if (zip.compare(at + 46, item.size(), item) == 0) {
            return at;
        }
    }
    // Stops the row with an error, so that a misspelt item name can't turn into a patch at a
    // meaningless offset.
    throw std::runtime_error("no central record for " + item);
}

// The end record closes the archive, so the search runs from the back; a forward search could stop
// at the same four bytes inside compressed data.
std::size_t EndRecord(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }

void PutLittle16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

const std::string kPage1 = "Documents/1/Pages/1.fpage";

const BadInput kBadInputs[] = {
    {"NotAZip", nullptr, [](std::string& b) { b = "this is not a package"; }, nullptr, OutputPlace::Beside,
     "not a zip archive"},
    {"Truncated", nullptr, [](std::string& b) { b.resize(b.size() / 2); }, nullptr, OutputPlace::Beside,
     "no central directory"},
    {"CorruptPageData", nullptr,
     [](std::string& b) {
         std::size_t header = 0;
         std::size_t data = DataOffset(b, kPage1, &header);
         // Overwrites 38 bytes and leaves the first two, so the page's compressed data must be at
         // least 40 bytes long or the patch would run into the next record. The expected reason is
         // just the part's name, which leaves open how the damage is noticed.
         for (std::size_t i = data + 2; i < data + 40; ++i) {
             b[i] = static_cast<char>(0xA5);
         }
     },
     nullptr, OutputPlace::Beside, "1.fpage"},
    {"CorruptStoredImage", [](PackageBuilder& p) { p.Store("Resources/a.png"); },
     [](std::string& b) {
         std::size_t header = 0;
         std::size_t data = DataOffset(b, "Resources/a.png", &header);
         // A stored entry has no deflate stream that could break, and flipping one bit keeps the
         // sizes right, so the CRC is the only thing left to give the damage away.
         b[data + 3] = static_cast<char>(b[data + 3] ^ 0x20);
     },
     nullptr, OutputPlace::Beside, "/Resources/a.png is damaged: its data fails its CRC check"},
    {"CorruptStoredFont", [](PackageBuilder& p) { p.Store("Resources/font.ttf"); },
     [](std::string& b) {
         std::size_t header = 0;
         std::size_t data = DataOffset(b, "Resources/font.ttf", &header);
         b[data + 3] = static_cast<char>(b[data + 3] ^ 0x20);
     },
     nullptr, OutputPlace::Beside, "/Resources/font.ttf is damaged: its data fails its CRC check"},
    {"CorruptDeflatedFont",
     [](PackageBuilder& p) { p.Replace("Resources/font.ttf", std::string(5000, 'f') + "font bytes"); },
     [](std::string& b) {
         std::size_t header = 0;
         std::size_t data = DataOffset(b, "Resources/font.ttf", &header);
         // In a deflated entry a flipped bit may break the stream or just yield other bytes that
         // fail the CRC, so the row expects only the part's name.
         b[data + 4] = static_cast<char>(b[data + 4] ^ 0x01);
     },
     nullptr, OutputPlace::Beside, "/Resources/font.ttf"},
    {"StoredFontSizeLies", [](PackageBuilder& p) { p.Store("Resources/font.ttf"); },
     [](std::string& b) {
         // The central directory claims one byte less than the data holds.
         std::size_t header = 0;
         DataOffset(b, "Resources/font.ttf", &header);
         // Searching from behind the local header's copy of the name (30 bytes of header, 18 of
         // name) makes the next hit the one in the central directory.
         std::size_t central = b.find("Resources/font.ttf", header + 30 + 18);
         // The record starts 46 bytes before its name and keeps the uncompressed size at offset
         // 24. The compressed size at offset 20 is left alone, so the two disagree, which they may
         // not do for a stored entry.
         PutLittle32(b, central - 46 + 24, 9);
     },
     nullptr, OutputPlace::Beside, "/Resources/font.ttf is damaged: its stored size differs"},
    // The directory itself: what it says of an entry must be readable and fit the file.
    {"UnknownCompressionMethod", nullptr, [](std::string& b) { PutLittle16(b, CentralRecord(b, kPage1) + 10, 12); },
     nullptr, OutputPlace::Beside, "compressed with method 12"},
    {"EntriesShareData", nullptr,
     [](std::string& b) {
         // The font's record points at the page's local header: one set of bytes, two parts.
         std::size_t page = 0;
         DataOffset(b, kPage1, &page);
         // Offset 42 of a central record tells where the entry's local header is. The page's own
         // record is unchanged, so both records now lead to the same header.
         PutLittle32(b, CentralRecord(b, "Resources/font.ttf") + 42, static_cast<std::uint32_t>(page));
     },
     nullptr, OutputPlace::Beside, "two entries share their data"},
    {"DataPastTheDirectory", nullptr, [](std::string& b) { PutLittle32(b, CentralRecord(b, kPage1) + 20, 0x00FFFFFF); },
     nullptr, OutputPlace::Beside, "does not lie before the central directory"},
    {"MissingZip64Fields", nullptr, [](std::string& b) { PutLittle32(b, CentralRecord(b, kPage1) + 20, 0xFFFFFFFF); },
     nullptr, OutputPlace::Beside, "lacks its ZIP64 fields"},
    {"CountPastTheDirectory", nullptr,
     [](std::string& b) {
         // Both counts, the one for this disk and the total, are set alike so that they don't
         // contradict each other. 0xFFF0 is the 65520 of the expected message; 0xFFFF would
         // instead mean that the count is in the ZIP64 record.
         PutLittle16(b, EndRecord(b) + 8, 0xFFF0);
         PutLittle16(b, EndRecord(b) + 10, 0xFFF0);
     },
     nullptr, OutputPlace::Beside, "cannot hold 65520 entries"},
    {"SplitArchive", nullptr, [](std::string& b) { PutLittle16(b, EndRecord(b) + 4, 1); }, nullptr, OutputPlace::Beside,
     "split archives are not supported"},
    {"DeflatedPageCutShort", nullptr,
     [](std::string& b) {
         // The directory claims fewer stored bytes than the deflated stream needs.
         PutLittle32(b, CentralRecord(b, kPage1) + 20, 8);
     },
     nullptr, OutputPlace::Beside, "/Documents/1/Pages/1.fpage is damaged: its deflated data is broken"},
    {"NulInAnItemName", [](PackageBuilder& p) { p.Add("Resources/a.png_Xhidden.png", "x"); },
     [](std::string& b) {
         // Patches each copy of the name, in the local header and in the directory, so that the
         // two still agree. The X is at index 6 of "a.png_X"; replacing it in place keeps the
         // name's length, and code that stops at the NUL would see only "Resources/a.png_".
         for (std::size_t at = 0; (at = b.find("a.png_X", at)) != std::string::npos; at += 7) {
             b[at + 6] = '\0';
         }
     },
     nullptr, OutputPlace::Beside, "control character"},
    {"DeclaredSizePastPartLimit", [](PackageBuilder& p) { p.Add("Resources/zeros.png", std::string(1 << 20, '\0')); },
     nullptr, [](qv::pipeline::Limits& l) { l.maxPartBytes = 64 << 10; }, OutputPlace::Beside, "Resources/zeros.png"},
    {"TotalPastInflatedLimit",
     [](PackageBuilder& p) {
         // Each part of 40 KiB is below the 100 KiB limit by itself; together they make 160 KiB,
         // so only a sum over the parts can catch them.
         for (int i = 0; i < 4; ++i) {
             p.Add("Resources/zeros" + std::to_string(i) + ".png", std::string(40 << 10, '\0'));
         }
     },
     nullptr, [](qv::pipeline::Limits& l) { l.maxInflatedBytes = 100 << 10; }, OutputPlace::Beside,
     "inflates past the limit"},
    {"InflatesPastDeclaredSize",
     [](PackageBuilder& p) {
         // Well-formed markup of more than 200000 bytes that deflates to very little, so the size
         // is the only thing wrong with it.
         p.Replace(kPage1, "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1\" Height=\"1\">" +
                               std::string(200000, ' ') + "</FixedPage>");
     },
     [](std::string& b) {
         // Both the local header and the central directory claim 100 bytes.
         std::size_t header = 0;
         DataOffset(b, kPage1, &header);
         // The local header keeps the uncompressed size at offset 22, the central record at 24.
         // With both saying 100, comparing them shows nothing, and the excess appears only while
         // inflating.
         PutLittle32(b, header + 22, 100);
         std::size_t central = b.find(kPage1, header + 30 + kPage1.size());
         PutLittle32(b, central - 46 + 24, 100);
     },
     nullptr, OutputPlace::Beside, "inflates past its declared size"},
    {"DotDotName", [](PackageBuilder& p) { p.Add("Resources/../../evil.png", "x"); }, nullptr, nullptr,
     OutputPlace::Beside, "Resources/../../evil.png"},
    {"AbsolutePathName", [](PackageBuilder& p) { p.Add("/etc/evil.png", "x"); }, nullptr, nullptr, OutputPlace::Beside,
     "absolute path"},
    {"DrivePathName", [](PackageBuilder& p) { p.Add("C:/evil.png", "x"); }, nullptr, nullptr, OutputPlace::Beside,
     "C:/evil.png"},
    {"BackslashName", [](PackageBuilder& p) { p.Add("Resources\\evil.png", "x"); }, nullptr, nullptr,
     OutputPlace::Beside, "backslash"},
    {"NamesDifferOnlyInCase", [](PackageBuilder& p) { p.Add("Resources/A.PNG", "x"); }, nullptr, nullptr,
     OutputPlace::Beside, "\"/Resources/A.PNG\" (names differ only in case)"},
    {"WholeAndPiecedShareAName",
     [](PackageBuilder& p) { p.Add("Resources/p.xml", "x").Add("Resources/P.xml/[0].last.piece", "y"); }, nullptr,
     nullptr, OutputPlace::Beside, "\"/Resources/p.xml\" is stored both whole and in pieces"},
    {"PercentEncodedSlash", [](PackageBuilder& p) { p.Add("Resources/a%2Fb.png", "x"); }, nullptr, nullptr,
     OutputPlace::Beside, "percent-encoded"},
    {"PieceGap",
     [](PackageBuilder& p) { p.Add("Resources/p.png/[0].piece", "a").Add("Resources/p.png/[2].last.piece", "c"); },
     nullptr, nullptr, OutputPlace::Beside, "/Resources/p.png"},
    {"PieceZeroMissing", [](PackageBuilder& p) { p.Add("Resources/p.png/[1].last.piece", "b"); }, nullptr, nullptr,
     OutputPlace::Beside, "gap at piece 0"},
    {"PieceWithoutLast",
     [](PackageBuilder& p) { p.Add("Resources/p.png/[0].piece", "a").Add("Resources/p.png/[1].piece", "b"); }, nullptr,
     nullptr, OutputPlace::Beside, "no last piece"},
    {"EncryptedEntry", [](PackageBuilder& p) { p.Encrypt("Resources/a.png"); }, nullptr, nullptr, OutputPlace::Beside,
     "\"Resources/a.png\" is encrypted"},
    {"NoContentTypes", [](PackageBuilder& p) { p.Remove("[Content_Types].xml"); }, nullptr, nullptr,
     OutputPlace::Beside, "[Content_Types].xml"},
    {"NoStartPart",
     [](PackageBuilder& p) {
         // The relationships part is present and parses, but it names no start part; this is a
         // different fault from a missing file.
         p.Replace("_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
     },
     nullptr, nullptr, OutputPlace::Beside, "no start part"},
    {"SequenceMissing", [](PackageBuilder& p) { p.Remove("FixedDocumentSequence.fdseq"); }, nullptr, nullptr,
     OutputPlace::Beside, "/FixedDocumentSequence.fdseq"},
    {"DocumentMissing", [](PackageBuilder& p) { p.Remove("Documents/1/FixedDocument.fdoc"); }, nullptr, nullptr,
     OutputPlace::Beside, "/Documents/1/FixedDocument.fdoc"},
    {"PageMissing", [](PackageBuilder& p) { p.Remove("Documents/1/Pages/2.fpage"); }, nullptr, nullptr,
     OutputPlace::Beside, "/Documents/1/Pages/2.fpage"},
    {"EntitiesInRelationships",
     [](PackageBuilder& p) {
         // The entity is declared and never used: the document type declaration alone must be
         // enough for the refusal.
         p.Replace("Documents/1/Pages/_rels/1.fpage.rels",
                   "<!DOCTYPE r [<!ENTITY x \"y\">]><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
     },
     nullptr, nullptr, OutputPlace::Beside, "DTD"},
    {"DocumentNestsTooDeep",
     [](PackageBuilder& p) {
         std::string nest, close;
         // Twelve nested elements inside FixedDocument and PageContent reach depth 14, well past
         // the row's limit of 8. Opening and closing tags balance, so depth is the only complaint.
         for (int i = 0; i < 12; ++i) {
             nest += "<PageContent.LinkTargets>";
             close = "</PageContent.LinkTargets>" + close;
         }
         p.Replace("Documents/1/FixedDocument.fdoc",
                   "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent "
                   "Source=\"Pages/1.fpage\">" +
                       nest + close + "</PageContent></FixedDocument>");
     },
     nullptr, [](qv::pipeline::Limits& l) { l.maxMarkupDepth = 8; }, OutputPlace::Beside, "deeper than 8"},
    {"OutputIsInput", nullptr, nullptr, nullptr, OutputPlace::SameAsInput, "is the input"},
    {"OutputFolderMissing", nullptr, nullptr, nullptr, OutputPlace::MissingFolder, "cannot write to the folder"},
    {"OutputParentIsAFile", nullptr, nullptr, nullptr, OutputPlace::ParentIsFile, "cannot write to the folder"},
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {
protected:
    // Restoring happens in TearDown, which also runs after a failed ASSERT, so a row's small
    // limits can't leak into later tests.
    void SetUp() override { m_saved = qv::pipeline::GetLimits(); }
    void TearDown() override { qv::pipeline::SetLimits(m_saved); }

private:
    qv::pipeline::Limits m_saved;
};

TEST_P(BadInputTest, FailsWithAReasonAndNoOutput)
{
    const BadInput& bad = GetParam();
    qvtest::TempDir temp;
    fs::path input = temp / "in.xps";
    PackageBuilder package = PackageBuilder::Basic();
    if (bad.edit) {
        bad.edit(package);
    }
    package.Write(input);
    // The patch works on the file as written, because offsets, sizes and checksums don't exist
    // before that.
    if (bad.bytes) {
        std::string bytes = qvtest::ReadFile(input);
        bad.bytes(bytes);
        qvtest::WriteFile(input, bytes);
    }
    if (bad.limits) {
        // Starts from the limits in force, so a row changes just the field it is about.
        qv::pipeline::Limits limits = qv::pipeline::GetLimits();
        bad.limits(limits);
        // Fatal on purpose: if the limits were refused, the row would run under the old ones and
        // prove nothing.
        ASSERT_EQ(qv::pipeline::SetLimits(limits), S_OK);
    }
    // This folder holds nothing but the target, so the last check can also notice temporary files
    // left there.
    fs::create_directory(temp / "out");
    fs::path output = temp / "out" / "out.xps";
    switch (bad.output) {
    case OutputPlace::Beside: break;
    case OutputPlace::SameAsInput: output = input; break;
    case OutputPlace::MissingFolder: output = temp / "nowhere" / "out.xps"; break;
    case OutputPlace::ParentIsFile:
        qvtest::WriteFile(temp / "file", "x");
        output = temp / "file" / "out.xps";
        break;
    }
    // Read after the patches, so the later comparison is with the damaged input that the pipeline
    // was given.
    const std::string before = qvtest::ReadFile(input);

    qvtest::PassResult result = qvtest::PassThrough(input, output);

    EXPECT_FALSE(result.status.ok());
    EXPECT_TRUE(FAILED(result.status.hr));
    EXPECT_NE(result.status.message.find(bad.reason), std::string::npos) << result.status.message;
    EXPECT_EQ(result.status.message.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(qvtest::ReadFile(input), before);
    // For SameAsInput the output path is the input, which must still exist; the byte comparison
    // above covers that row.
    if (bad.output != OutputPlace::SameAsInput) {
        EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_TRUE(fs::is_empty(temp / "out")) << "nothing is left beside the target";
}

INSTANTIATE_TEST_SUITE_P(Container, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
