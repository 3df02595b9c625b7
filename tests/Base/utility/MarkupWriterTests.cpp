/*
 * Checks the helpers that turn names, attributes and wide text into UTF-8 markup. Attributes come
 * either from a map, which sorts them by name, or from a reader, which keeps document order. Their
 * values are escaped on the way into a tag, and the tag is then encoded and written to the stream.
 * The tests also fix what happens to partly failing readers, broken surrogates and streams that
 * refuse data.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "../../RenderFilter/markup/MarkupFakes.h"
#include "utility/MarkupWriter.h"

namespace quilvane {
namespace {

using markuptest::FakeAttributes;

TEST(MarkupWriterTests, EscapeXmlReplacesEachCharacterOnce)
{
    // An ampersand is escaped even when it already begins an entity, so "&amp;" grows to
    // "&amp;amp;". The ampersands that the replacement adds are not escaped again.
    const struct {
        const wchar_t* text;
        const wchar_t* escaped;
    } kCases[] = {
        {L"a<b & 'c'", L"a&lt;b &amp; &apos;c&apos;"},
        {L"&amp;", L"&amp;amp;"},
        {L"\"x\" > y", L"&quot;x&quot; &gt; y"},
        {L"", L""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(EscapeXml(c.text), c.escaped) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(MarkupWriterTests, AttributeValuesSurviveAReaderRoundTrip)
{
    // Tab, line feed and carriage return become character references because an XML reader turns
    // them into blanks when they stand raw in an attribute value.
    const std::wstring value = L"/a&b<c>\"d\"'e'\tf\ng\rh";
    std::wstring escaped;
    AppendAttributeValue(escaped, value);
    EXPECT_EQ(escaped, L"/a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;&#9;f&#10;g&#13;h");
    EXPECT_EQ(UnescapeAttributeValue(escaped), value);
    // A lone ampersand (never written by us) stays as it is.
    EXPECT_EQ(UnescapeAttributeValue(L"a & b"), L"a & b");
}

TEST(MarkupWriterTests, FormatAttributesFromMapInNameOrder)
{
    EXPECT_EQ(FormatAttributes(AttributeMap{}), L"");
    // Order goes by character code, so upper-case names come before "x:Key". Each attribute brings
    // a leading blank, which lets the result follow a tag name directly.
    const AttributeMap map{{L"UnicodeString", L"a&b"}, {L"OriginX", L"5"}, {L"x:Key", L"k"}, {L"Fill", L"#F00"}};
    EXPECT_EQ(FormatAttributes(map), L" Fill=\"#F00\" OriginX=\"5\" UnicodeString=\"a&amp;b\" x:Key=\"k\"");
}

TEST(MarkupWriterTests, ReaderAttributesKeepDocumentOrderOrNothing)
{
    FakeAttributes list;
    list.items = {{L"xmlns:x", L"urn:x"}, {L"x:Key", L"k"}, {L"Source", L"a&b.xaml"}};
    EXPECT_EQ(FormatAttributes(&list), L" xmlns:x=\"urn:x\" x:Key=\"k\" Source=\"a&amp;b.xaml\"");

    // One unreadable attribute discards the whole list, including those read before it.
    list.failValueAt = 1;
    EXPECT_EQ(FormatAttributes(&list), L"");
    // Switches the value failure off again, so that the next result depends on the name failure
    // alone.
    list.failValueAt = -1;
    list.failNameAt = 2;
    EXPECT_EQ(FormatAttributes(&list), L"");
    list.failLength = true;
    EXPECT_EQ(FormatAttributes(&list), L"");
}

TEST(MarkupWriterTests, ReadAttributesStopsAtTheFirstFailure)
{
    FakeAttributes list;
    list.items = {{L"B", L"1"}, {L"A", L"2"}, {L"B", L"3"}, {L"C", L"4"}};
    // The old entry has to disappear: reading replaces the map's content. For the repeated name B
    // the later value wins.
    AttributeMap map{{L"old", L"x"}};
    ReadAttributes(&list, map);
    EXPECT_EQ(map, (AttributeMap{{L"A", L"2"}, {L"B", L"3"}, {L"C", L"4"}}));

    // Index 2 is the second B, so the map keeps B from index 0 and A from index 1, and C is not
    // read. This differs from the reader form of FormatAttributes, which returns nothing at all.
    list.failValueAt = 2;
    ReadAttributes(&list, map);
    EXPECT_EQ(map, (AttributeMap{{L"A", L"2"}, {L"B", L"1"}}));
}

TEST(MarkupWriterTests, TagsAreUtf8)
{
    std::ostringstream out;
    // The attribute text goes in as given, already quoted. Its three characters take 2, 3 and 4
    // bytes in UTF-8.
    WriteStartTag(out, L"Glyphs", L" UnicodeString=\"\u00e9\u20ac\U0001F600\"");
    WriteEndTag(out, L"Glyphs");
    WritePropertyElement(out, L"Path.Fill", L"<SolidColorBrush></SolidColorBrush>");
    EXPECT_EQ(out.str(), "<Glyphs UnicodeString=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"></Glyphs>"
                         "<Path.Fill><SolidColorBrush></SolidColorBrush></Path.Fill>");
}

TEST(MarkupWriterTests, Utf8StopsAtNulAndReplacesNonScalars)
{
    std::string bytes;
    // The explicit length puts the zero inside the string; built from the bare literal, it would
    // end before it.
    AppendUtf8(bytes, std::wstring(L"a\0b", 3));
    EXPECT_EQ(bytes, "a");
    // The value 0x110000 doesn't fit into a 2-byte wchar_t, so this part applies only to the wider
    // type.
    if constexpr (sizeof(wchar_t) == 4) {
        bytes.clear();
        AppendUtf8(bytes, std::wstring{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)});
        EXPECT_EQ(bytes, "\xEF\xBF\xBD\xEF\xBF\xBD");
    }
}

// Where wchar_t is 2 bytes, text is UTF-16: a surrogate pair is one character outside the
// Basic Multilingual Plane, while a surrogate without its partner is no character at all.
// Where it is 4 bytes, each surrogate code unit stands alone.
TEST(MarkupWriterTests, SurrogatesBecomeOneCharacterOnlyAsAPair)
{
    constexpr wchar_t high = static_cast<wchar_t>(0xD83D);
    constexpr wchar_t low = static_cast<wchar_t>(0xDE00);
    const std::string replacement = "\xEF\xBF\xBD";
    // The expected bytes depend on the platform: one 4-byte character where the two units form a
    // pair, otherwise one replacement for each unit.
    const std::string grinning = sizeof(wchar_t) == 2 ? "\xF0\x9F\x98\x80" : replacement + replacement;
    struct Case {
        std::wstring text;
        std::string utf8;
    } const cases[] = {
        {{high, low}, grinning},           {{L'a', high, low, L'b'}, "a" + grinning + "b"},
        {{high, L'a'}, replacement + "a"}, {{low, high}, replacement + replacement},
        {{L'x', high}, "x" + replacement},
    };
    for (const Case& c : cases) {
        std::string text;
        AppendUtf8(text, c.text);
        EXPECT_EQ(text, c.utf8);
        // Attribute values take the same path through their own escaping.
        std::ostringstream out;
        std::string buffer;
        // The added ampersand shows that escaping carries on correctly after a lone surrogate.
        WriteStartTag(out, buffer, L"Glyphs", AttributeMap{{L"UnicodeString", c.text + L"&"}});
        EXPECT_EQ(out.str(), "<Glyphs UnicodeString=\"" + c.utf8 + "&amp;\">");
    }
}

// A stream that refuses every write, as a failing part stream does.
class RefusingBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(MarkupWriterTests, RefusedWritesRaise)
{
    RefusingBuffer buffer;
    std::ostream out(&buffer);
    // This stream has no exception mask, so a refused write would only set an error bit. The
    // helper has to check for it and throw, or lost output would go unnoticed.
    EXPECT_THROW(WriteStartTag(out, L"Canvas", L""), std::runtime_error);
    EXPECT_THROW(WriteUtf8(out, static_cast<const wchar_t*>(nullptr)), std::invalid_argument);
}

}  // namespace
}  // namespace quilvane
