// Part names: which zip item names are parts, when two names are the same part, and how a
// reference resolves against the part that holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NameSet.h"
#include "PartName.h"

namespace {

using namespace qv::pipeline;

TEST(PartName, ItemNames)
{
    struct Case {
        const char* item;
        const char* reason;  // null: valid
    };
    const Case cases[] = {
        {"Documents/1/Pages/1.fpage", nullptr},
        {"Resources/a%20b.png", nullptr},
        {"Resources/%C3%A9.png", nullptr},
        {"/abs.png", "absolute path"},
        {"a/../b.png", "dot segment"},
        {"a/./b.png", "dot segment"},
        {"a//b.png", "empty segment"},
        {"a/b.", "segment ends in a dot"},
        {"a\\b.png", "backslash"},
        {"C:/b.png", "drive path"},
        {"a%2fb.png", "percent-encoded"},
        {"a%41.png", "percent-encoded"},
        {"a%4.png", "bad percent-encoding"},
        {"a%", "bad percent-encoding"},
        {"", "empty name"},
    };
    for (const auto& c : cases) {
        std::string reason;
        auto name = PartNameFromItem(c.item, &reason);
        if (c.reason == nullptr) {
            ASSERT_TRUE(name) << c.item << ": " << reason;
            EXPECT_EQ(*name, std::string("/") + c.item);
        } else {
            EXPECT_FALSE(name) << c.item;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.item << ": " << reason;
        }
    }
}

TEST(PartName, SamePartIgnoringCaseAndEncoding)
{
    EXPECT_EQ(PartKey("/Resources/Image.PNG"), PartKey("/resources/image.png"));
    EXPECT_EQ(PartKey("/a%20b.png"), PartKey("/a b.png"));
    EXPECT_EQ(PartKey("/%C3%A9.png"), PartKey("/\xC3\xA9.png"));
    EXPECT_NE(PartKey("/a.png"), PartKey("/b.png"));
}

TEST(PartName, ReferencesResolveAgainstTheHoldingPart)
{
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;  // null: not a part of the package
    };
    const Case cases[] = {
        {"/Documents/1/Pages/1.fpage", "../../../Resources/a.png", "/Resources/a.png"},
        {"/Documents/1/Pages/1.fpage", "/Resources/a.png", "/Resources/a.png"},
        {"/Documents/1/Pages/1.fpage", "img.png", "/Documents/1/Pages/img.png"},
        {"/Documents/1/Pages/1.fpage", "./sub/./img.png", "/Documents/1/Pages/sub/img.png"},
        {"/Documents/1/Pages/1.fpage", "/Resources/font.odttf#2", "/Resources/font.odttf"},
        {"/Documents/1/Pages/1.fpage", "..\\..\\img.png", "/Documents/img.png"},
        {"/Documents/1/Pages/1.fpage", "../../../../escape.png", nullptr},
        {"/Documents/1/Pages/1.fpage", "http://example.com/a.png", nullptr},
        {"/Documents/1/Pages/1.fpage", "", nullptr},
        {"/", "FixedDocumentSequence.fdseq", "/FixedDocumentSequence.fdseq"},
    };
    for (const auto& c : cases) {
        auto resolved = ResolvePartReference(c.base, c.reference);
        if (c.resolved == nullptr) {
            EXPECT_FALSE(resolved) << c.reference << " -> " << resolved.value_or("");
        } else {
            EXPECT_EQ(resolved.value_or("(none)"), c.resolved) << c.reference;
        }
    }
}

TEST(PartName, RelationshipsPartsAndPieces)
{
    EXPECT_EQ(RelationshipsPartName("/"), "/_rels/.rels");
    EXPECT_EQ(RelationshipsPartName("/Documents/1/Pages/1.fpage"), "/Documents/1/Pages/_rels/1.fpage.rels");
    struct Case {
        const char* item;
        bool piece;
        unsigned index;
        bool last;
    };
    const Case cases[] = {
        {"a/b.png/[0].piece", true, 0, false},
        {"a/b.png/[12].last.piece", true, 12, true},
        {"a/b.png/[3].LAST.PIECE", true, 3, true},
        {"a/b.png/[x].piece", false, 0, false},
        {"a/b.png/[].piece", false, 0, false},
        {"a/b.png/[1].pieces", false, 0, false},
        {"[0].piece", false, 0, false},
    };
    for (const auto& c : cases) {
        auto piece = ParsePieceName(c.item);
        ASSERT_EQ(piece.has_value(), c.piece) << c.item;
        if (c.piece) {
            EXPECT_EQ(piece->baseItem, "a/b.png");
            EXPECT_EQ(piece->index, c.index);
            EXPECT_EQ(piece->last, c.last);
        }
    }
}

// The package's own parts, whatever their case or encoding, and names that only look alike.
TEST(PartName, PackageReservedNames)
{
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"/[Content_Types].xml", true},
        {"/[content_types].XML", true},
        {"/%5BContent_Types%5D.xml", true},
        {"/_rels/.rels", true},
        {"/a/b/_rels/c.fpage.rels", true},
        {"/A/_RELS/x.RELS", true},
        {"/a/[Content_Types].xml", false},
        {"/rels/x.rels", false},
        {"/a_rels/x.rels", false},
        {"/_rels/x.png", false},
        {"/x.rels", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPackageReservedName(c.name), c.reserved) << c.name;
        std::string reason;
        EXPECT_EQ(IsValidPartName(c.name, &reason), !c.reserved) << c.name;
    }
}

// The output's set of part names: each name once, however many a job writes; names that are
// prefixes of others, or empty, are names of their own. Most are held by where they can be read
// back (here a table standing in for the output's directory), the others kept in the set.
TEST(NameSet, EachNameOnceThroughGrowth)
{
    std::vector<std::string> written;
    NameSet names([&](std::uint64_t reference, std::string* name) {
        *name = written.at(reference);
        return true;
    });
    const auto add = [&](const std::string& name, bool byReference) {
        if (names.Contains(name)) {
            return false;
        }
        if (byReference) {
            written.push_back(name);
            names.Add(name, written.size() - 1);
        } else {
            names.Add(name, std::nullopt);
        }
        return true;
    };
    const std::string fixed[] = {"", "/a", "/ab", "/a/b", "/documents/1/pages/1.fpage", "/" + std::string(70000, 'n')};
    bool byReference = false;
    for (const std::string& name : fixed) {
        EXPECT_TRUE(add(name, byReference = !byReference)) << name;
    }
    for (int i = 0; i < 5000; ++i) {
        EXPECT_TRUE(add("/documents/1/pages/" + std::to_string(i) + ".fpage.x", i % 7 != 0)) << i;
    }
    for (const std::string& name : fixed) {
        EXPECT_FALSE(add(name, true)) << name;
    }
    for (int i = 0; i < 5000; ++i) {
        EXPECT_FALSE(names.Insert("/documents/1/pages/" + std::to_string(i) + ".fpage.x")) << i;
    }
    EXPECT_FALSE(names.Contains("/documents/1/pages/5000.fpage.x"));
    EXPECT_FALSE(names.Contains("/b"));
    EXPECT_FALSE(names.Contains("/documents/1/pages/1.fpag"));
    EXPECT_EQ(names.Size(), 5006u);
    EXPECT_FALSE(names.Failed());
}

// A matching hash is only a candidate: the name read back decides, and a name that cannot be
// read back leaves the set failed rather than a part taken as written.
TEST(NameSet, ConfirmsEveryMatchByTheNameReadBack)
{
    std::string stored = "/documents/1/pages/1.fpage";
    bool readable = true;
    NameSet names([&](std::uint64_t, std::string* name) {
        *name = stored;
        return readable;
    });
    names.Add("/documents/1/pages/1.fpage", 0);
    EXPECT_TRUE(names.Contains("/documents/1/pages/1.fpage"));
    stored = "/documents/1/pages/2.fpage";  // what the place now holds is another name
    EXPECT_FALSE(names.Contains("/documents/1/pages/1.fpage"));
    EXPECT_FALSE(names.Failed());
    readable = false;
    EXPECT_FALSE(names.Contains("/documents/1/pages/1.fpage"));
    EXPECT_TRUE(names.Failed());
}

}  // namespace
