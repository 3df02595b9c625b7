// The input package's reader: every part's bytes come back whole however they are stored and
// however the caller reads them.
#include <gtest/gtest.h>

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
        text += "<Path Data=\"M " + std::to_string(i * 7919 % 10007) + "\"/>";
    }
    text.resize(size);
    return text;
}

TEST(ZipPackage, ReadsEveryPartWhateverTheReadSize)
{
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
    builder.Store("Resources/stored.png").Store("Resources/joined.xml/[0].piece");
    builder.Write(temp / "in.xps");
    std::shared_ptr<ZipPackage> package;
    ASSERT_TRUE(ZipPackage::Open((temp / "in.xps").string(), GetLimits(), &package).ok());

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/Resources/long.xml", parts[0].second},
        {"/Resources/stored.png", parts[1].second},
        {"/Resources/empty.xml", ""},
        {"/resources/JOINED.xml", parts[3].second + parts[5].second},
    };
    for (const auto& [name, bytes] : expected) {
        const PartEntry* entry = package->Find(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->Size(), bytes.size()) << name;
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            auto source = package->OpenPart(*entry);
            std::string read;
            std::vector<char> buffer(readSize);
            for (std::int64_t got; (got = source->Read(buffer.data(), buffer.size())) != 0;) {
                ASSERT_GT(got, 0) << name << ": " << source->Error();
                read.append(buffer.data(), static_cast<std::size_t>(got));
            }
            EXPECT_TRUE(read == bytes) << name << " read " << readSize << " bytes at a time";
        }
    }
    EXPECT_EQ(package->Find("/Resources/joined.xml/[0].piece"), nullptr) << "a piece is no part";
    EXPECT_EQ(package->Find("/Resources/absent.xml"), nullptr);
}

TEST(ZipPackage, FindsPartsPastBytesBeforeTheArchive)
{
    // A self-extractor's stub, or any bytes before the archive, shift every offset alike.
    qvtest::TempDir temp;
    const std::string page = Text(20000);
    PackageBuilder::Basic().Add("Resources/a.xml", page).Write(temp / "in.xps");
    qvtest::WriteFile(temp / "shifted.xps", std::string(4099, 'S') + qvtest::ReadFile(temp / "in.xps"));
    std::shared_ptr<ZipPackage> package;
    const qv::Status opened = ZipPackage::Open((temp / "shifted.xps").string(), GetLimits(), &package);
    ASSERT_TRUE(opened.ok()) << opened.message;
    const PartEntry* entry = package->Find("/Resources/a.xml");
    ASSERT_NE(entry, nullptr);
    std::string read;
    ASSERT_TRUE(ReadWholePart(*package, *entry, 1 << 20, &read).ok());
    EXPECT_TRUE(read == page);
}

}  // namespace
