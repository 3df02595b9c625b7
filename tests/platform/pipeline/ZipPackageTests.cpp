// The input package's reader: every part's bytes come back whole however they are stored and
// however the caller reads them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "PipelineFixtures.h"
#include "TestSupport.h"
#include "ZipPackage.h"

namespace {

using namespace qv::pipeline;
using qvtest::PackageBuilder;

// Text that deflates, long enough to need several blocks of stored input.
std::string Text(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        // The multiplier makes the numbers jump (0, 7919, 5831 and so on), so the text is not one
        // short run repeated, yet the fixed markup around them still deflates well.
        text += "<Path Data=\"M " + std::to_string(i * 7919 % 10007) + "\"/>";
    }
    // The loop stops at or past the size, so the last element may be cut in the middle.
    text.resize(size);
    return text;
}

TEST(ZipPackage, ReadsEveryPartWhateverTheReadSize)
{
    // The tests below refer to these by index. The three pieces make one part, with an empty piece
    // in the middle that must not be taken for the end of the part.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"Resources/long.xml", Text(300000)},
        {"Resources/stored.png", Text(70000)},
        {"Resources/empty.xml", ""},
        {"Resources/joined.xml/[0].piece", Text(5000)},
        {"Resources/joined.xml/[1].piece", ""},
        {"Resources/joined.xml/[2].last.piece", Text(90000).substr(1000)},
    };
    qvtest::TempDir temp;
    PackageBuilder builder = PackageBuilder::Basic();
    for (const auto& [item, bytes] : parts) {
        builder.Add(item, bytes);
    }
    // With its first piece stored and its last left as added, the joined part can change
    // compression method between pieces.
    builder.Store("Resources/stored.png").Store("Resources/joined.xml/[0].piece");
    builder.Write(temp / "in.xps");
    std::shared_ptr<ZipPackage> package;
    ASSERT_TRUE(ZipPackage::Open((temp / "in.xps").string(), GetLimits(), &package).ok());

    // The joined part is 5000 + 0 + 89000 = 94000 bytes and is looked up in a different case from
    // the one it was added under.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/Resources/long.xml", parts[0].second},
        {"/Resources/stored.png", parts[1].second},
        {"/Resources/empty.xml", ""},
        {"/resources/JOINED.xml", parts[3].second + parts[5].second},
    };
    for (const auto& [name, bytes] : expected) {
        const auto entry = package->Find(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->Size(), bytes.size()) << name;
        // From a single byte up to 1 MiB, which is more than the largest part holds, so one
        // request can span a whole part and all its pieces.
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            // A fresh source for each read size, since the loop below runs the source to its end.
            auto source = package->OpenPart(*entry);
            std::string read;
            std::vector<char> buffer(readSize);
            // Zero means the end and a negative count means failure, so the loop ends on zero and
            // the assertion inside catches the rest. A read may return less than was asked for.
            for (std::int64_t got; (got = source->Read(buffer.data(), buffer.size())) != 0;) {
                ASSERT_GT(got, 0) << name << ": " << source->Error();
                read.append(buffer.data(), static_cast<std::size_t>(got));
            }
            // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands
            // of bytes.
            EXPECT_TRUE(read == bytes) << name << " read " << readSize << " bytes at a time";
        }
    }
    EXPECT_FALSE(package->Find("/Resources/joined.xml/[0].piece")) << "a piece is no part";
    EXPECT_FALSE(package->Find("/Resources/absent.xml"));
}

TEST(ZipPackage, FindsPartsPastBytesBeforeTheArchive)
{
    // A self-extractor's stub, or any bytes before the archive, shift every offset alike.
    qvtest::TempDir temp;
    const std::string page = Text(20000);
    PackageBuilder::Basic().Add("Resources/a.xml", page).Write(temp / "in.xps");
    // The offsets inside the archive are not rewritten, so each is 4099 too small: a header
    // recorded at 0 now sits at 4099.
    qvtest::WriteFile(temp / "shifted.xps", std::string(4099, 'S') + qvtest::ReadFile(temp / "in.xps"));
    std::shared_ptr<ZipPackage> package;
    const qv::Status opened = ZipPackage::Open((temp / "shifted.xps").string(), GetLimits(), &package);
    ASSERT_TRUE(opened.ok()) << opened.message;
    const auto entry = package->Find("/Resources/a.xml");
    ASSERT_TRUE(entry);
    std::string read;
    ASSERT_TRUE(ReadWholePart(*package, *entry, 1 << 20, &read).ok());
    EXPECT_TRUE(read == page);
}

// A directory longer than the blocks it is read in, its records across their edges: every
// part is found under another spelling, again by its place, and read back.
TEST(ZipPackage, FindsEveryPartOfALongDirectory)
{
    qvtest::TempDir temp;
    PackageBuilder builder = PackageBuilder::Basic();
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        // The folder name runs from 100 to 249 letters, so record lengths vary and block edges
        // fall at different places within them. With at least 46 + 120 bytes a record, 700 records
        // take more than 116000 bytes.
        names.push_back("Resources/" + std::string(100 + i % 150, 'd') + "/part" + std::to_string(i) + ".xml");
        builder.Add(names.back(), "part " + std::to_string(i));
    }
    builder.Write(temp / "in.xps");
    std::shared_ptr<ZipPackage> package;
    const qv::Status opened = ZipPackage::Open((temp / "in.xps").string(), GetLimits(), &package);
    ASSERT_TRUE(opened.ok()) << opened.message;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string upper = "/" + names[i];
        for (char& c : upper) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const auto entry = package->Find(upper);
        ASSERT_TRUE(entry) << names[i];
        // The entry carries the name as the package spells it, with a leading slash, not the
        // spelling asked for.
        EXPECT_EQ(entry->name, "/" + names[i]);
        PartEntry again;
        // The slot from one lookup is enough to fetch the same entry again without its name.
        ASSERT_TRUE(package->At(entry->slot, &again).ok());
        EXPECT_EQ(again.name, entry->name);
        std::string read;
        ASSERT_TRUE(ReadWholePart(*package, again, 100, &read).ok()) << names[i];
        EXPECT_EQ(read, "part " + std::to_string(i));
    }
    // A file of that name exists, but inside a long folder; matching the last segment is not
    // enough.
    EXPECT_FALSE(package->Find("/Resources/part1.xml"));
}

// A zip of stored entries written byte by byte, for what zip writers do with names.
struct RawItem {
    std::string name;  // as stored
    // Bit 0x0800 declares the name to be UTF-8.
    std::uint16_t flags = 0;
    // Written to the directory record only; the local header gives its extra length as 0.
    std::string centralExtra;
    std::string bytes;
};

// Writes the low byte first, as zip requires: 0x04034b50 in 4 bytes comes out as 50 4B 03 04,
// which begins with "PK".
void PutLittle(std::string& out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

// Local entries and directory records grow side by side in two strings, joined at the end, because
// the directory must follow all the entries it points to.
std::string RawZip(const std::vector<RawItem>& items)
{
    std::string file, directory;
    for (const RawItem& item : items) {
        const auto crc =
            crc32(0, reinterpret_cast<const Bytef*>(item.bytes.data()), static_cast<uInt>(item.bytes.size()));
        // The 24 bytes that both headers share. The local header adds a signature and an extra
        // length to make 30; the directory record adds its own fields to make 46.
        std::string common;
        PutLittle(common, 20, 2);  // version needed
        PutLittle(common, item.flags, 2);
        PutLittle(common, 0, 2);  // stored
        PutLittle(common, 0, 4);  // time and date
        PutLittle(common, crc, 4);
        PutLittle(common, item.bytes.size(), 4);
        PutLittle(common, item.bytes.size(), 4);
        PutLittle(common, item.name.size(), 2);
        // Taken before the local header is appended, since the directory must point at the
        // header's first byte.
        const std::size_t offset = file.size();
        PutLittle(file, 0x04034b50, 4);
        file += common;
        PutLittle(file, 0, 2);
        file += item.name + item.bytes;
        PutLittle(directory, 0x02014b50, 4);
        PutLittle(directory, 20, 2);  // made by
        directory += common;
        PutLittle(directory, item.centralExtra.size(), 2);
        PutLittle(directory, 0, 6);  // comment, disk, internal attributes
        PutLittle(directory, 0, 4);  // external attributes
        PutLittle(directory, offset, 4);
        directory += item.name + item.centralExtra;
    }
    // Taken before the directory is appended, so it is the directory's offset for the end record.
    const std::size_t start = file.size();
    file += directory;
    PutLittle(file, 0x06054b50, 4);
    PutLittle(file, 0, 4);
    // The count goes in twice: entries on this disk, then entries in total.
    PutLittle(file, items.size(), 2);
    PutLittle(file, items.size(), 2);
    PutLittle(file, directory.size(), 4);
    PutLittle(file, start, 4);
    PutLittle(file, 0, 2);
    return file;
}

// Names are UTF-8 whatever the writer did: flagged or not, code page 437, or an Info-ZIP
// Unicode Path field beside a name in another encoding.
TEST(ZipPackage, ReadsNamesAsUtf8)
{
    std::string unicodePath;
    const std::string cp437 = "Resources/\x82.png";  // é in code page 437
    PutLittle(unicodePath, 0x7075, 2);
    // The size covers what follows it: a version byte, a 4-byte checksum and the 16-byte name, 21
    // in all.
    PutLittle(unicodePath, 5 + std::string("Resources/\xC3\xBC.png").size(), 2);
    unicodePath.push_back(1);
    // The checksum is of the name in the header, not of the UTF-8 name. It ties the field to that
    // name, so a field left over after a rename can be told apart.
    PutLittle(unicodePath, crc32(0, reinterpret_cast<const Bytef*>(cp437.data()), static_cast<uInt>(cp437.size())), 4);
    unicodePath += "Resources/\xC3\xBC.png";  // ü
    // The code page 437 name appears twice: alone it reads as é, with the extra field as ü, so the
    // field must win. The unflagged name in the second case is valid UTF-8 and must be kept as it
    // is, not converted.
    struct Case {
        RawItem item;
        const char* part;
    } const cases[] = {
        {{cp437, 0, "", "a"}, "/Resources/\xC3\xA9.png"},
        {{"Resources/\xC3\xA9.png", 0, "", "b"}, "/Resources/\xC3\xA9.png"},
        {{"Resources/\xC3\xA9.png", 0x0800, "", "c"}, "/Resources/\xC3\xA9.png"},
        {{cp437, 0, unicodePath, "d"}, "/Resources/\xC3\xBC.png"},
        {{"Resources/plain.png", 0x0800, "", "e"}, "/Resources/plain.png"},
    };
    const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    for (const Case& c : cases) {
        qvtest::TempDir temp;
        qvtest::WriteFile(temp / "in.xps", RawZip({{"[Content_Types].xml", 0, "", types}, c.item}));
        std::shared_ptr<ZipPackage> package;
        const qv::Status opened = ZipPackage::Open((temp / "in.xps").string(), GetLimits(), &package);
        ASSERT_TRUE(opened.ok()) << c.part << ": " << opened.message;
        const auto entry = package->Find(c.part);
        ASSERT_TRUE(entry) << c.part;
        std::string read;
        ASSERT_TRUE(ReadWholePart(*package, *entry, 100, &read).ok());
        EXPECT_EQ(read, c.item.bytes);
    }
    // Flagged UTF-8 but not: the writer is broken, and the name would mean nothing.
    qvtest::TempDir temp;
    // The same name that opened above without the flag. 0x82 cannot begin a UTF-8 character, so
    // with the flag set the whole package is refused, not just the one entry.
    qvtest::WriteFile(temp / "in.xps", RawZip({{"[Content_Types].xml", 0, "", types}, {cp437, 0x0800, "", "x"}}));
    std::shared_ptr<ZipPackage> package;
    const qv::Status opened = ZipPackage::Open((temp / "in.xps").string(), GetLimits(), &package);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.message.find("is not UTF-8"), std::string::npos) << opened.message;
}

}  // namespace
