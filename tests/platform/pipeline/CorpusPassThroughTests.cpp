// Every real job of the shared corpus passes through a pass-through filter unchanged: the
// parts the sequence, the documents and the pages use keep their names, bytes and
// relationships, and MuPDF renders every page of the output as it renders the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "PipelineFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Makes one test case of each file in two corpus folders and compares the package before and after
// the pass. The test follows the start relationship to the sequence, its documents and their
// pages, and gathers two collections on the way: the holders, whose relationships are compared,
// and the used parts, whose bytes are compared. Relationships must be checked before bytes, since
// a target joins the used parts only once its relationship is found in the output. Part names
// carry a leading slash and item names in a package don't; the small helpers convert between them.
// Rendering comes last and only where mutool is found.
std::vector<fs::path> CorpusPackages()
{
    std::vector<fs::path> packages;
    for (const char* folder : {"corpus/packages", "corpus/pieces"}) {
        fs::path dir = qvtest::SharedDir() / folder;
        // Either folder may be absent. Iterating over a missing one would throw while the cases
        // are still being listed, before a test could report it.
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            packages.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting gives the cases the same order on each run.
    std::sort(packages.begin(), packages.end());
    // Without the corpus one case stands in, to say why nothing ran.
    if (packages.empty()) {
        // The empty path is the mark for this case: the test skips on it and the name generator
        // gives it a fixed name.
        packages.emplace_back();
    }
    return packages;
}

std::string Item(const std::string& part) { return part.substr(1); }

// "/Documents/1/FixedDocument.fdoc" has its last slash at 12 and gives
// "Documents/1/_rels/FixedDocument.fdoc.rels". For a part in the root the slash is at 0, the
// folder is empty and the result starts with "_rels/".
std::string RelsItem(const std::string& part)
{
    std::size_t slash = part.rfind('/');
    return part.substr(1, slash) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Keeps the trailing slash: "/Documents/1/FixedDocument.fdoc" gives "/Documents/1/".
std::string Folder(const std::string& part) { return part.substr(0, part.rfind('/') + 1); }

std::string Lower(std::string text)
{
    // Taking the character as unsigned char matters, since tolower is undefined for negative
    // values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The item of a part name in a package, ignoring ASCII case as package readers do.
const std::string* Find(const qvtest::PackageContents& package, const std::string& part)
{
    // The part must start with a slash, which Item drops. The pointer returned leads into the
    // package, so it's valid only while the package lives unchanged; null means that no item
    // matches.
    for (const auto& [name, bytes] : package.bytes) {
        if (Lower(name) == Lower(Item(part))) {
            return &bytes;
        }
    }
    return nullptr;
}

// Leaves the resolving to ParseRelationships: the reference becomes the target of a made-up
// relationship, in a relationships item beside the base part, so it resolves as the base's own
// would. If nothing is parsed, the reference comes back as it was.
std::string Absolute(const std::string& base, const std::string& reference)
{
    auto relationships = qvtest::ParseRelationships(Item(Folder(base)) + "_rels/x.rels",
                                                    "<Relationships><Relationship Type=\"t\" Target=\"" + reference +
                                                        "\"/></Relationships>");
    return relationships.empty() ? reference : relationships.front().second;
}

// mutool from the search path; empty when it is not installed.
fs::path Mutool()
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    // Walks the colon-separated folders. In "/usr/bin:/bin" the first ends at 8, the next runs
    // from 9 to 13, and start = 14 ends the loop. An empty entry has end equal to start and is
    // passed over.
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = std::min(folders.find(':', start), folders.size());
        fs::path candidate = fs::path(folders.substr(start, end - start)) / "mutool";
        if (end > start && fs::exists(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Page images as PNM files, which are byte-identical exactly when the pixels are.
std::vector<std::string> Render(const fs::path& package, const fs::path& folder)
{
    fs::create_directories(folder);
    auto result = qvtest::Run(Mutool().string(), {"draw", "-q", "-r", "24", "-F", "pnm", "-o",
                                                  (folder / "page%d.pnm").string(), package.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> pages;
    // Pages count from 1 and the first missing number ends the list, so the folder must hold no
    // images from another run.
    for (int page = 1; fs::exists(folder / ("page" + std::to_string(page) + ".pnm")); ++page) {
        pages.push_back(qvtest::ReadFile(folder / ("page" + std::to_string(page) + ".pnm")));
    }
    return pages;
}

class CorpusPassThrough : public ::testing::TestWithParam<fs::path> {};

TEST_P(CorpusPassThrough, KeepsEveryUsedPartAndRendersTheSame)
{
    const fs::path input = GetParam();
    if (input.empty()) {
        GTEST_SKIP() << qvtest::kNoSharedMessage;
    }
    qvtest::TempDir temp;
    const fs::path output = temp / "out.xps";
    const std::string before = qvtest::ReadFile(input);
    qvtest::PassResult result = qvtest::PassThrough(input, output);
    // Checked before the branches below, so it holds for packages that are meant to fail as well.
    EXPECT_EQ(qvtest::ReadFile(input), before) << "the input changed";

    // A package with "truncated" in its file name must fail with a message and leave the temporary
    // folder empty, with no partial file under another name either.
    if (input.filename().string().find("truncated") != std::string::npos) {
        EXPECT_FALSE(result.status.ok());
        EXPECT_NE(result.status.message, "");
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 0);
        return;
    }
    ASSERT_TRUE(result.status.ok()) << result.status.message;
    for (const auto& warning : result.warnings) {
        std::printf("warning: %s\n", warning.c_str());
    }
    qvtest::PackageContents in = qvtest::ReadPackage(input);
    qvtest::PackageContents out = qvtest::ReadPackage(output);

    // The structure: the sequence, its documents and their pages, in order.
    std::string sequence;
    for (const auto& [type, target] : qvtest::ParseRelationships("_rels/.rels", in.bytes.at("_rels/.rels"))) {
        // Only the tail of the type is compared, so the namespace in front of it may differ
        // between packages.
        if (type.ends_with("/fixedrepresentation")) {
            sequence = target;
        }
    }
    ASSERT_NE(sequence, "");
    const std::string* outSequence = Find(out, sequence);
    ASSERT_NE(outSequence, nullptr) << sequence;
    std::vector<std::string> documents;
    for (const auto& source : qvtest::ChildAttribute(*Find(in, sequence), "DocumentReference", "Source")) {
        documents.push_back(Absolute(sequence, source));
    }
    std::vector<std::string> outDocuments;
    for (const auto& source : qvtest::ChildAttribute(*outSequence, "DocumentReference", "Source")) {
        // References are compared as resolved names, so the output may write them differently, but
        // their number and order must match.
        outDocuments.push_back(Absolute(sequence, source));
    }
    EXPECT_EQ(outDocuments, documents);

    std::set<std::string> used;                                // parts whose bytes must come through
    std::vector<std::pair<std::string, std::string>> holders;  // part, its markup for the drop check
    for (const auto& document : documents) {
        std::vector<std::string> pages, outPages;
        for (const auto& source : qvtest::ChildAttribute(*Find(in, document), "PageContent", "Source")) {
            pages.push_back(Absolute(document, source));
        }
        ASSERT_NE(Find(out, document), nullptr) << document;
        for (const auto& source : qvtest::ChildAttribute(*Find(out, document), "PageContent", "Source")) {
            outPages.push_back(Absolute(document, source));
        }
        EXPECT_EQ(outPages, pages) << document;
        for (const auto& page : pages) {
            used.insert(page);
            holders.emplace_back(page, qvtest::AttributeValues(*Find(in, page)));
        }
        // A document has no markup to offer the drop check. Only its page list and its
        // relationships are compared, so its own bytes may be rewritten.
        holders.emplace_back(document, "");
    }
    holders.emplace_back(sequence, "");

    // Every relationship of a holder comes through, except resources its markup no longer
    // names (then no attribute of the page or of its dictionaries may name the file).
    for (const auto& [holder, markup] : holders) {
        // RelsItem gives an item name, and Find drops the first character, so the slash has to be
        // put back.
        const std::string* inRels = Find(in, "/" + RelsItem(holder));
        if (inRels == nullptr) {
            continue;
        }
        const std::string* outRels = Find(out, "/" + RelsItem(holder));
        auto expected = qvtest::ParseRelationships(RelsItem(holder), *inRels);
        // A missing relationships item counts as an empty list: each expected relationship is then
        // judged as lost below, not passed over.
        auto got = outRels != nullptr ? qvtest::ParseRelationships(RelsItem(holder), *outRels) : decltype(expected){};
        std::string dictionaries = markup;
        for (const auto& [type, target] : expected) {
            const std::string* bytes = Find(in, target);
            if (bytes != nullptr && Lower(target).ends_with(".dict")) {
                // A page may use a resource only through a remote dictionary, so the attributes of
                // its dictionaries count as its own markup.
                dictionaries += qvtest::AttributeValues(*bytes);
            }
        }
        for (const auto& relationship : expected) {
            const auto& [type, target] = relationship;
            if (Find(in, target) == nullptr) {
                continue;  // a dangling relationship is only a warning
            }
            bool kept = std::find(got.begin(), got.end(), relationship) != got.end();
            if (!kept) {
                // Markup may name the same resource by a relative or an absolute path, so only the
                // file name is searched for.
                std::string file = target.substr(target.rfind('/') + 1);
                EXPECT_TRUE(type.ends_with("/required-resource") && dictionaries.find(file) == std::string::npos)
                    << holder << " lost " << type << " -> " << target;
                continue;
            }
            // Reached only for relationships that were kept, so a resource that was rightly
            // dropped isn't demanded in the output.
            used.insert(target);
        }
    }
    for (const auto& part : used) {
        const std::string* inBytes = Find(in, part);
        const std::string* outBytes = Find(out, part);
        ASSERT_NE(outBytes, nullptr) << part << " is missing";
        // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing whole fonts and images.
        EXPECT_TRUE(*inBytes == *outBytes) << part << " changed";
    }

    if (Mutool().empty()) {
        return;  // the renderings are compared where MuPDF is installed
    }
    // Both runs write page1.pnm and so on, so they need separate folders.
    auto inPages = Render(input, temp / "in");
    auto outPages = Render(output, temp / "rendered");
    // Without this, two renderings that both produced nothing would count as equal.
    ASSERT_FALSE(inPages.empty());
    ASSERT_EQ(outPages.size(), inPages.size());
    for (std::size_t i = 0; i < inPages.size(); ++i) {
        EXPECT_TRUE(inPages[i] == outPages[i]) << "page " << i + 1 << " renders differently";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPassThrough, ::testing::ValuesIn(CorpusPackages()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             if (info.param.empty()) {
                                 return std::string("WithoutSharedCorpus");
                             }
                             // The folder's name goes in front because both folders may hold a
                             // file of the same name, and test names must be unique. A file
                             // "a-b.xps" in "packages" becomes "packages_a_b_xps".
                             std::string name =
                                 info.param.parent_path().filename().string() + "_" + info.param.filename().string();
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
