// Real print tickets and real page markup made by other producers, through both parsers.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "RecordingHandler.h"
#include "TestSupport.h"
#include "XmlTestStreams.h"
#include "qv/combase.h"

namespace {

namespace fs = std::filesystem;

// The name is taken by value because it is lowered in place; the suffix must already be in lower
// case. The unsigned char parameter matters, since tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
bool EndsWithNoCase(std::string name, const std::string& suffix)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads from the stream's present position until a read fails or brings nothing. SUCCEEDED also
// accepts S_FALSE, so a short last read is still appended. A read error looks the same as the end
// here.
std::string ReadAll(IStream* stream)
{
    std::string text;
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        text.append(buffer, read);
    }
    return text;
}

// The name is "package:entry" and serves only to tell in a failure message which page was at
// fault.
struct Page {
    std::string name;
    std::string bytes;
};

// Every whole fixed page of a package (pieced parts are left to the pipeline's tests).
std::vector<Page> FixedPages(const fs::path& package)
{
    std::vector<Page> pages;
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return pages;  // the truncated spool file of the corpus
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        zip_stat_t stat;
        // The order of the tests matters: the name is checked for null before it is used, and stat
        // is filled last, so its size may be relied on below.
        if (name == nullptr || !EndsWithNoCase(name, ".fpage") ||
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            continue;
        }
        std::string bytes(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) {
            continue;
        }
        const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        // zip_fread gives -1 on error and may give less than asked, so a page is kept only when
        // its full length arrived.
        if (read == static_cast<zip_int64_t>(bytes.size())) {
            pages.push_back({package.filename().string() + ":" + name, std::move(bytes)});
        }
    }
    zip_close(archive);
    return pages;
}

TEST(CorpusParse, EveryRealPageParsesWithTheSaxReader)
{
    qvtest::ComScope com;
    const fs::path packages = qvtest::SharedDir() / "corpus" / "packages";
    // The corpus is shared data that may be absent, in which case the test is reported as skipped
    // rather than passed.
    if (!fs::exists(packages)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    size_t parsed = 0;
    size_t utf16 = 0;
    for (const auto& entry : fs::directory_iterator(packages)) {
        for (const Page& page : FixedPages(entry.path())) {
            // A new reader and handler for each page, so the count of start tags belongs to that
            // page alone.
            ComPtr<ISAXXMLReader> reader;
            ASSERT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reader.put_void()),
                      S_OK);
            ComPtr<qvtest::RecordingHandler> handler = qvtest::RecordingHandler::Make();
            handler->ElementsOnly();
            reader->putContentHandler(handler.Get());
            ComPtr<qvtest::TestStream> stream =
                qvtest::TestStream::Make(page.bytes, qvtest::StreamKind::SequentialOnly);
            EXPECT_EQ(reader->parse(stream->AsVariant()), S_OK) << page.name;
            EXPECT_GT(handler->Starts(), 0u) << page.name;
            ++parsed;
            // rfind with position 0 can match only at the start, so this is a prefix test for
            // either UTF-16 byte order mark. The bool adds 0 or 1.
            utf16 += page.bytes.rfind("\xFF\xFE", 0) == 0 || page.bytes.rfind("\xFE\xFF", 0) == 0;
        }
    }
    // Without a lower bound the test would pass on an empty folder or when no package could be
    // opened.
    EXPECT_GT(parsed, 10u);
    EXPECT_GT(utf16, 0u) << "the corpus is known to hold UTF-16 pages";
}

TEST(CorpusParse, EveryRealTicketLoadsAndReadsBackEqual)
{
    qvtest::ComScope com;
    const fs::path tickets = qvtest::SharedDir() / "corpus" / "tickets";
    if (!fs::exists(tickets)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    size_t loaded = 0;
    for (const auto& entry : fs::directory_iterator(tickets)) {
        ComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, document.put_void()),
                  S_OK);
        ComPtr<qvtest::TestStream> stream = qvtest::TestStream::Make(qvtest::ReadFile(entry.path()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(document->load(stream->AsVariant(), &ok), S_OK) << entry.path();

        // Its text loads into a document whose text is the same again.
        ComPtr<IStream> text;
        // Asked for IStream, the document hands out its own markup as text. The comparison is
        // between two such texts and not with the file, whose spelling of the same content may
        // differ.
        ASSERT_EQ(document->QueryInterface(IID_IStream, text.put_void()), S_OK);
        ComPtr<IXMLDOMDocument2> copy;
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, copy.put_void()),
                  S_OK);
        VARIANT source{};
        source.vt = VT_UNKNOWN;
        source.punkVal = text.Get();
        ASSERT_EQ(copy->load(source, &ok), S_OK) << entry.path();
        ComPtr<IStream> copyText;
        ASSERT_EQ(copy->QueryInterface(IID_IStream, copyText.put_void()), S_OK);
        LARGE_INTEGER start{};
        // Loading the copy has read this stream to its end; without the rewind it would read back
        // as empty. The copy's stream has not been read yet.
        ASSERT_EQ(text->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(ReadAll(copyText.Get()), ReadAll(text.Get())) << entry.path();
        ++loaded;
    }
    EXPECT_GT(loaded, 20u);
}

}  // namespace
