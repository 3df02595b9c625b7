// Every page of the shared corpus rewritten with converters that never act must stay well
// formed and, where mutool is installed, render exactly as the source page does.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>

#include "MarkupFakes.h"
#include "TestSupport.h"

namespace quilvane {
namespace {

using namespace markuptest;
namespace fs = std::filesystem;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a UTF-8 byte can have.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A read-only view of a package. The constructor builds an index from lower-cased part names with
// a leading slash to entry numbers, and both Pages and Read go through it. If the archive cannot
// be opened the index stays empty, so Pages gives nothing and Read fails, and the caller can tell
// by Valid.
class ZipPackage {
public:
    explicit ZipPackage(const fs::path& path)
    {
        int error = 0;
        m_zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (m_zip == nullptr) {
            return;
        }
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            if (const char* name = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), 0)) {
                // "Documents/1/Pages/1.fpage" is filed as "/documents/1/pages/1.fpage". If two
                // entries differ only in case, the later one replaces the earlier.
                m_names["/" + Lower(name)] = static_cast<zip_uint64_t>(i);
            }
        }
    }
    ~ZipPackage()
    {
        if (m_zip != nullptr) {
            // Discarding closes the archive without writing anything, which suits one that was
            // only read.
            zip_discard(m_zip);
        }
    }
    // The object owns the archive handle; a copy would release it a second time.
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    bool Valid() const { return m_zip != nullptr; }

    std::vector<std::string> Pages() const
    {
        std::vector<std::string> pages;
        for (const auto& [name, index] : m_names) {
            // The keys are already in lower case, so an entry ending in ".FPAGE" is found too. The
            // length test keeps the subtraction from wrapping on short names.
            if (name.size() > 6 && name.substr(name.size() - 6) == ".fpage") {
                // The name goes out as the archive spells it, without a leading slash, because
                // WritePackage later looks it up by its exact spelling. The order is that of the
                // lower-cased keys, not of the pages in the document.
                pages.push_back(zip_get_name(m_zip, index, 0));
            }
        }
        return pages;
    }

    // The bytes of a part by its name (case-insensitive, as part names compare).
    bool Read(const std::string& partName, std::string& bytes) const
    {
        // Callers pass names with or without the leading slash, and both are brought to the form
        // of the keys.
        const auto found = m_names.find(Lower(partName[0] == '/' ? partName : "/" + partName));
        if (found == m_names.end()) {
            return false;
        }
        zip_file_t* file = zip_fopen_index(m_zip, found->second, 0);
        if (file == nullptr) {
            return false;
        }
        bytes.clear();
        char buffer[65536];
        zip_int64_t read = 0;
        // zip_fread gives 0 at the end of the entry and a negative value on an error. Both end the
        // loop, and the final comparison with 0 tells them apart; after an error the output may
        // hold part of the entry.
        while ((read = zip_fread(file, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(read));
        }
        zip_fclose(file);
        return read == 0;
    }

private:
    zip_t* m_zip = nullptr;
    std::map<std::string, zip_uint64_t> m_names;
};

// No recovery option is set, so libxml2 returns no document for markup that is not well formed.
// The options keep it off the network, silence its messages and lift its built-in size limits.
bool WellFormed(const std::string& markup)
{
    xmlDocPtr document = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "page.fpage", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    const bool parsed = document != nullptr;
    // xmlFreeDoc accepts null, so the failed parse needs no branch of its own.
    xmlFreeDoc(document);
    return parsed;
}

// A copy of the package with some parts replaced.
bool WritePackage(const fs::path& source, const fs::path& target, const std::map<std::string, std::string>& parts)
{
    // The work is done on a copy so the shared corpus stays as it is. This overload throws if the
    // copy cannot be made.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    int error = 0;
    zip_t* zip = zip_open(target.c_str(), 0, &error);
    if (zip == nullptr) {
        return false;
    }
    for (const auto& [name, bytes] : parts) {
        // With no flags the lookup is case-sensitive, so the keys of the map must be spelled as in
        // the archive.
        const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
        // The last argument leaves the bytes with the caller. libzip reads them only when the
        // archive is closed, so the map must stay unchanged until then, which holds because the
        // close is in this function.
        zip_source_t* data = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (index < 0 || data == nullptr || zip_file_replace(zip, static_cast<zip_uint64_t>(index), data, 0) != 0) {
            // A successful replace passes the source to the archive; after a failure it still
            // belongs to the caller and must be freed here. Freeing null does nothing.
            zip_source_free(data);
            zip_discard(zip);
            return false;
        }
    }
    // The replaced parts are written to disk at this point, so its result decides whether the copy
    // is good.
    return zip_close(zip) == 0;
}

// The renderer's full path, or empty when it is not installed.
std::string FindMutool()
{
    // "command -v" is built into the shell, so it has to be run through one. Its output ends in a
    // newline, which the loop below strips.
    std::string path = qvtest::Run("/bin/sh", {"-c", "command -v mutool"}).out;
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) {
        path.pop_back();
    }
    return path;
}

// Every page of the package as raw pixels, one file per page.
std::vector<std::string> Render(const std::string& mutool, const fs::path& package, const fs::path& folder)
{
    const fs::path pattern = folder / "page%d.pam";
    const qvtest::RunResult run =
        qvtest::Run(mutool, {"draw", "-q", "-r", "24", "-F", "pam", "-o", pattern.string(), package.string()});
    std::vector<std::string> pages;
    // Pages are collected by number from 1 until a file is missing. A failed run gives an empty
    // list, whatever files it may have left.
    for (int i = 1; run.exitCode == 0; ++i) {
        const fs::path page = folder / ("page" + std::to_string(i) + ".pam");
        if (!fs::exists(page)) {
            break;
        }
        pages.push_back(qvtest::ReadFile(page));
    }
    return pages;
}

TEST(CorpusRoundTripTests, UnconvertedPagesStayEquivalent)
{
    const fs::path corpus = qvtest::SharedDir() / "corpus" / "packages";
    if (!fs::exists(corpus)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    const std::string mutool = FindMutool();
    const bool render = !mutool.empty();
    int pagesSeen = 0;
    int pagesRendered = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        // Files that do not open as an archive are passed over.
        const ZipPackage package(entry.path());
        if (!package.Valid()) {
            continue;
        }
        std::map<std::string, std::string> rewritten;
        for (const std::string& name : package.Pages()) {
            std::string markup;
            if (!package.Read(name, markup)) {
                continue;
            }
            Job job;
            // The handler still asks the converter about images, but the answer is always no, so
            // the rewritten page must keep referring to the original ones.
            job.factory.acts = false;
            ComPtr<FakePage> page = job.AddPage(Wide("/" + name), markup);
            // Parts are read from the package when the page is first asked for them. The callback
            // holds the package by reference, which is sound because the page ends with each round
            // of the inner loop and the package outlives it.
            page->load = [&package](const std::wstring& part, PartKind& kind, std::string& content) {
                const std::string narrow = Narrow(part);
                // The kind is told from the name alone: a name containing ".dict" is a resource
                // dictionary, and anything else is served as an image.
                kind =
                    Lower(narrow).find(".dict") != std::string::npos ? PartKind::ResourceDictionary : PartKind::Image;
                return package.Read(narrow, content);
            };
            auto context = job.ContextFor(page.Get());
            const Rewritten out = RewritePage(page.Get(), context.get());
            ++pagesSeen;
            if (out.hr != S_OK) {
                // A page the handler refuses is sent as it came; that is sound, but note it.
                std::cout << "[ note ] " << entry.path().filename().string() << " " << name << " is sent unchanged (0x"
                          << std::hex << static_cast<unsigned>(out.hr) << std::dec << ")\n";
                continue;
            }
            EXPECT_TRUE(WellFormed(out.markup)) << entry.path().filename().string() << " " << name;
            rewritten[name] = out.markup;
        }
        // Without the renderer, or when no page was rewritten, there is nothing to compare for
        // this package.
        if (!render || rewritten.empty()) {
            continue;
        }
        qvtest::TempDir temp;
        fs::create_directories(temp / "before");
        fs::create_directories(temp / "after");
        const fs::path copy = temp / "rewritten.xps";
        ASSERT_TRUE(WritePackage(entry.path(), copy, rewritten)) << entry.path();
        const std::vector<std::string> before = Render(mutool, entry.path(), temp / "before");
        const std::vector<std::string> after = Render(mutool, copy, temp / "after");
        // The counts must agree before the loop below indexes both lists with the same number.
        ASSERT_EQ(before.size(), after.size()) << entry.path().filename().string();
        pagesRendered += static_cast<int>(before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Comparing inside EXPECT_TRUE keeps a failure from printing the raw pixels of two
            // pages.
            EXPECT_TRUE(before[i] == after[i]) << entry.path().filename().string() << " page " << i + 1;
        }
    }
    // Guards against a corpus in which no page could be read, where the loops above would check
    // nothing.
    EXPECT_GT(pagesSeen, 0);
    if (render) {
        // Two empty lists count as equal above, so a run in which rendering failed throughout is
        // caught only here.
        EXPECT_GT(pagesRendered, 0);
    }
    std::cout << "[ note ] " << pagesSeen << " pages rewritten, " << pagesRendered << " rendered and compared\n";
    if (!render) {
        std::cout << "[ note ] mutool is not installed: pages were checked for well-formedness only\n";
    }
}

// Pages damaged at random (a deterministic sequence): each rewrite either fails, so the page
// goes out as it came, or gives markup that parses.
TEST(CorpusRoundTripTests, DamagedPagesFailOrStayWellFormed)
{
    const fs::path corpus = qvtest::SharedDir() / "corpus" / "packages";
    if (!fs::exists(corpus)) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    const ZipPackage package(corpus / "tika_testXPS_various.xps");
    std::string markup;
    ASSERT_TRUE(package.Valid() && package.Read("Documents/1/Pages/1.fpage", markup));
    // Fragments that upset the structure at different levels: single markup characters, an entity,
    // a resource reference, unmatched tags, an unclosed brush with an image, and the first byte of
    // a two-byte UTF-8 sequence without its second.
    const std::string pieces[] = {"<",         ">",
                                  "\"",        "&",
                                  "&amp;",     "{StaticResource x}",
                                  ".",         "<Path.Fill>",
                                  "</Canvas>", "<ImageBrush ImageSource=\"/a.png\" Viewbox=\"0,0,1,1\">",
                                  "\xC3"};
    // The fixed seed repeats the same damage on each run with the same standard library. The
    // distributions may map the numbers differently in another library.
    std::mt19937 random(20261223);
    int converted = 0;
    for (int round = 0; round < 300; ++round) {
        std::string damaged = markup;
        // Even rounds make one change and odd rounds two.
        for (int change = 0; change <= round % 2; ++change) {
            // The upper bound needs a non-empty string. An erase takes at most 40 bytes and there
            // are at most two changes, so the page must be longer than that.
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(random);
            switch (random() % 3) {
            // An erase that reaches past the end is cut off there by std::string.
            case 0: damaged.erase(at, std::uniform_int_distribution<std::size_t>(1, 40)(random)); break;
            case 1: damaged.insert(at, pieces[random() % std::size(pieces)]); break;
            default: damaged[at] = static_cast<char>(random() % 128); break;
            }
        }
        Job job;
        ComPtr<FakePage> page = job.AddPage(L"/Documents/1/Pages/1.fpage", damaged);
        // The inserted brush refers to this part, so it can be resolved when the damage leaves the
        // brush intact.
        page->AddPart(PartKind::Image, L"/a.png", "png");
        auto context = job.ContextFor(page.Get());
        const Rewritten out = RewritePage(page.Get(), context.get());
        // A failed rewrite is an accepted result, so the markup is checked only after success.
        if (out.hr == S_OK) {
            ++converted;
            EXPECT_TRUE(WellFormed(out.markup)) << "round " << round;
        }
    }
    std::cout << "[ note ] " << converted << " of 300 damaged pages still converted\n";
}

}  // namespace
}  // namespace quilvane
