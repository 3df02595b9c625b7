// The streaming zip writer: what libzip reads back, ZIP64 past 65535 entries, and no file
// left behind when the package is discarded or fails.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PipelineFixtures.h"
#include "Spool.h"
#include "TestSupport.h"
#include "ZipWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::pipeline;

TEST(ZipWriter, StoredAndDeflatedEntriesReadBack)
{
    qvtest::TempDir temp;
    std::unique_ptr<ZipWriter> writer;
    ASSERT_TRUE(ZipWriter::Create((temp / "out.xps").string(), &writer).ok());
    std::string text(100000, 'x');
    MemorySource deflated(text);
    ASSERT_TRUE(writer->AddData("a/deflated.xml", deflated, text.size(), Compression::Deflate).ok());
    MemorySource stored("stored bytes");
    ASSERT_TRUE(writer->AddData("b/stored.png", stored, 12, Compression::Store).ok());
    MemorySource empty("");
    ASSERT_TRUE(writer->AddData("c/empty", empty, 0, Compression::Deflate).ok());
    EXPECT_FALSE(fs::exists(temp / "out.xps")) << "nothing at the target before Commit";
    ASSERT_TRUE(writer->Commit().ok());
    qvtest::PackageContents out = qvtest::ReadPackage(temp / "out.xps");
    EXPECT_EQ(out.names, (std::vector<std::string>{"a/deflated.xml", "b/stored.png", "c/empty"}));
    EXPECT_EQ(out.bytes["a/deflated.xml"], text);
    EXPECT_EQ(out.bytes["b/stored.png"], "stored bytes");
    EXPECT_LT(fs::file_size(temp / "out.xps"), 2000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

class FailingSource final : public ByteSource {
public:
    std::int64_t Read(void*, std::size_t) override { return -1; }
    std::string Error() const override { return "the source broke"; }
};

// A source that hands out at most 1000 bytes a read, as a spool or a pipe may.
class TrickleSource final : public ByteSource {
public:
    explicit TrickleSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, std::size_t{1000}, m_bytes.size() - m_position});
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
};

// Probed entries: bytes that do not shrink (noise, like compressed strips) are stored,
// others deflated, and every one reads back whole, however its source hands it out.
TEST(ZipWriter, ProbedEntriesAreStoredUnlessTheyShrink)
{
    std::string noise(300000, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const struct {
        const char* name;
        std::string bytes;
        std::uint16_t method;
    } cases[] = {
        {"noise", noise, 0},
        {"text", std::string(300000, 'x'), 8},
        {"noise then text", noise.substr(0, 1000) + std::string(299000, 'x'), 8},
        {"a little noise", noise.substr(0, 1000), 8},
        {"empty", "", 8},
    };
    qvtest::TempDir temp;
    std::unique_ptr<ZipWriter> writer;
    ASSERT_TRUE(ZipWriter::Create((temp / "out.xps").string(), &writer).ok());
    for (const auto& c : cases) {
        TrickleSource source(c.bytes);
        ASSERT_TRUE(writer->AddData(c.name, source, c.bytes.size(), Compression::Probe).ok()) << c.name;
    }
    FailingSource broken;
    EXPECT_EQ(writer->AddData("broken", broken, 5000, Compression::Probe).message, "the source broke");
    ASSERT_TRUE(writer->Commit().ok());
    qvtest::PackageContents out = qvtest::ReadPackage(temp / "out.xps");
    int code = 0;
    zip_t* archive = zip_open((temp / "out.xps").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(archive, nullptr) << code;
    for (const auto& c : cases) {
        EXPECT_EQ(out.bytes[c.name], c.bytes) << c.name;
        zip_stat_t st;
        zip_stat_init(&st);
        ASSERT_EQ(zip_stat(archive, c.name, 0, &st), 0) << c.name;
        EXPECT_EQ(st.comp_method, c.method) << c.name;
    }
    zip_discard(archive);
}

TEST(ZipWriter, ManyEntriesUseZip64)
{
    qvtest::TempDir temp;
    std::unique_ptr<ZipWriter> writer;
    ASSERT_TRUE(ZipWriter::Create((temp / "many.zip").string(), &writer).ok());
    const int count = 70000;
    for (int i = 0; i < count; ++i) {
        std::string bytes = std::to_string(i);
        MemorySource source(bytes);
        ASSERT_TRUE(writer->AddData("e/" + bytes, source, bytes.size(), Compression::Store).ok());
    }
    std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    MemorySource typesSource(types);
    ASSERT_TRUE(writer->AddData("[Content_Types].xml", typesSource, types.size(), Compression::Deflate).ok());
    ASSERT_TRUE(writer->Commit().ok());
    // The provider reads the ZIP64 directory too; this package has no start part.
    ComPtr<IXpsDocumentProvider> provider;
    ASSERT_TRUE(OpenXpsProvider((temp / "many.zip").string(), nullptr, provider.put()).ok());
    ComPtr<IUnknown> part;
    EXPECT_TRUE(FAILED(provider->GetXpsPart(part.put())));
    EXPECT_NE(LastErrorText(provider.Get()).find("no start part"), std::string::npos);
    int code = 0;
    zip_t* archive = zip_open((temp / "many.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(archive, nullptr) << code;
    EXPECT_EQ(zip_get_num_entries(archive, 0), count + 1);
    zip_file_t* file = zip_fopen(archive, "e/69999", 0);
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(zip_fread(file, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "69999");
    zip_fclose(file);
    zip_discard(archive);
}

TEST(ZipWriter, DiscardAndFailuresLeaveNoFile)
{
    qvtest::TempDir temp;
    {
        std::unique_ptr<ZipWriter> writer;
        ASSERT_TRUE(ZipWriter::Create((temp / "out.xps").string(), &writer).ok());
        MemorySource source("bytes");
        ASSERT_TRUE(writer->AddData("x", source, 5, Compression::Deflate).ok());
        FailingSource broken;
        qv::Status status = writer->AddData("y", broken, 5, Compression::Deflate);
        EXPECT_EQ(status.message, "the source broke");
        MemorySource shortRaw("abc");
        RawEntry raw{0, 0, 10, 10};
        EXPECT_NE(writer->AddRaw("z", raw, shortRaw).message.find("shorter"), std::string::npos);
        writer->Discard();
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
    {
        std::unique_ptr<ZipWriter> writer;
        ASSERT_TRUE(ZipWriter::Create((temp / "out.xps").string(), &writer).ok());
    }  // destroyed without Commit
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A document's page list is kept in the spool past a small buffer. The deflated list must be
// the same bytes as when it was one string, so every read must fill the writer's buffer as a
// memory source does, whichever pieces (head, spooled, buffered, tail) the bytes come from.
TEST(SpooledText, ReadsBackAsOneStringWould)
{
    qvtest::TempDir temp;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before != nullptr ? before : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
    std::string error;
    std::shared_ptr<Spool> spool = Spool::Create(&error);
    if (before != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_NE(spool, nullptr) << error;

    struct Case {
        std::size_t length;  // of the text
        std::size_t piece;   // appended this much at a time
        std::size_t read;    // the reader's buffer
    };
    // Around the buffer's 16 KiB: filled exactly, passed by one piece, and by a piece larger
    // than the buffer itself.
    for (const Case& c : {Case{0, 1, 4096}, Case{10, 3, 4096}, Case{16384, 16384, 4096}, Case{16385, 1000, 4096},
                          Case{65536, 65536, 4096}, Case{300007, 77, 65536}, Case{300007, 5000, 1}}) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", read " + std::to_string(c.read));
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i) {
            text.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
        }
        SpooledText spooled(spool);
        for (std::size_t at = 0; at < text.size(); at += c.piece) {
            ASSERT_TRUE(spooled.Append(std::string_view(text).substr(at, c.piece)));
        }
        EXPECT_EQ(spooled.Size(), text.size());
        const std::string whole = "<head>" + text + "</tail>";
        std::unique_ptr<ByteSource> source = spooled.Open("<head>", "</tail>");
        std::string read;
        std::vector<char> buffer(c.read);
        for (;;) {
            const std::int64_t got = source->Read(buffer.data(), buffer.size());
            ASSERT_GE(got, 0);
            if (got == 0) {
                break;
            }
            read.append(buffer.data(), static_cast<std::size_t>(got));
            if (read.size() < whole.size()) {
                ASSERT_EQ(static_cast<std::size_t>(got), buffer.size())
                    << "a short read before the end, at " << read.size();
            }
        }
        EXPECT_TRUE(read == whole);
    }
}

}  // namespace
