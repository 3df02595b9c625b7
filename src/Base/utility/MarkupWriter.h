// Writing page markup back as text: attribute sets read from SAX events, the fixed tag
// forms, and UTF-8 output to the page stream.
//
// The form is always the same: no XML declaration, a start and an end tag for every element,
// attributes in double quotes separated by one blank, no character content, nothing between
// tags.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qv/msxml.h"

namespace quilvane {

// An element's attributes by qualified name, in plain code-unit order of the names.
using AttributeMap = std::map<std::wstring, std::wstring, std::less<>>;

// Replaces & < > " ' by their entities, once (an entity already in the text is escaped again).
std::wstring EscapeXml(std::wstring_view text);

// Appends an attribute value as it must stand between double quotes: EscapeXml, and tab, line
// feed and carriage return as character references so that a reader gets them back instead of
// blanks. The reader has unescaped every value, so every value is escaped on the way out.
void AppendAttributeValue(std::wstring& out, std::wstring_view value);

// The inverse of AppendAttributeValue: the value a reader would deliver for the text.
std::wstring UnescapeAttributeValue(std::wstring_view text);

// " name=\"value\"" for every entry, in map order; empty for an empty map.
std::wstring FormatAttributes(const AttributeMap& attributes);
// The same over the reader's list, in document order. Empty when the count or any name or
// value cannot be read: an element then keeps none of its attributes rather than a part.
std::wstring FormatAttributes(ISAXAttributes* attributes);

// Clears the map and stores every attribute under its qualified name; a later duplicate
// replaces an earlier one. Stops silently at the first name or value that cannot be read.
void ReadAttributes(ISAXAttributes* attributes, AttributeMap& map);

// Map nodes kept for reuse, so that reading an element's attributes reuses the strings of
// earlier elements instead of allocating new ones.
class AttributeNodePool {
public:
    // Same result as ReadAttributes above.
    void Read(ISAXAttributes* attributes, AttributeMap& map);
    // Takes back every node of the map (which ends empty).
    void Recycle(AttributeMap& map);

private:
    static constexpr std::size_t kMaxNodes = 64;
    std::vector<AttributeMap::node_type> m_nodes;
};

// Appends the UTF-8 form of the text up to its first NUL; code units that are no Unicode
// scalar value become U+FFFD.
void AppendUtf8(std::string& out, std::wstring_view text);

// One write of the text's UTF-8 bytes. A stream that has failed (the part's write stream
// refused bytes) raises std::runtime_error, so the page conversion gives up instead of
// shipping a truncated page.
void WriteUtf8(std::ostream& out, std::wstring_view text);
// As above for a zero-terminated text; null raises std::invalid_argument.
void WriteUtf8(std::ostream& out, const wchar_t* text);

// "<name attributes>", "</name>", and a property element holding ready markup.
void WriteStartTag(std::ostream& out, std::wstring_view name, std::wstring_view attributeText);
// The same text as WriteStartTag with FormatAttributes of the map, encoded straight into
// buffer (kept by the caller between tags) without the wide attribute text in between.
void WriteStartTag(std::ostream& out, std::string& buffer, std::wstring_view name, const AttributeMap& attributes);
void WriteEndTag(std::ostream& out, std::wstring_view name);
void WriteEndTag(std::ostream& out, std::string& buffer, std::wstring_view name);
void WritePropertyElement(std::ostream& out, std::wstring_view fullName, std::wstring_view content);

}  // namespace quilvane
