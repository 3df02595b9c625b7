/*
 * Turns names, attributes and text into markup and writes it to a byte stream as UTF-8. Attributes
 * come from a SAX reader and are either formatted straight to wide text or copied into an
 * AttributeMap, whose nodes AttributeNodePool can reuse from one element to the next. The tag
 * writers gather a whole tag in a byte string and pass it to WriteBytes, which throws when the
 * stream has failed. Attribute values and the input of EscapeXml are escaped here; names,
 * ready-made attribute text and element content are written as they come.
 */
#include "utility/MarkupWriter.h"

#include <stdexcept>

#include "exception/HresultError.h"

namespace quilvane {
namespace {

const wchar_t* EntityFor(wchar_t c)
{
    switch (c) {
    case L'&': return L"&amp;";
    case L'<': return L"&lt;";
    case L'>': return L"&gt;";
    case L'"': return L"&quot;";
    case L'\'': return L"&apos;";
    default: return nullptr;
    }
}

// An XML parser turns a raw tab or line break in an attribute value into a space. Written as
// character references they survive the round trip.
const wchar_t* AttributeEntityFor(wchar_t c)
{
    switch (c) {
    case L'\t': return L"&#9;";
    case L'\n': return L"&#10;";
    case L'\r': return L"&#13;";
    default: return EntityFor(c);
    }
}

void AppendAttribute(std::wstring& out, std::wstring_view name, std::wstring_view value)
{
    out += L' ';
    out += name;
    out += L"=\"";
    AppendAttributeValue(out, value);
    out += L'"';
}

void WriteBytes(std::ostream& out, const std::string& bytes)
{
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state is sticky, so this also catches a failure left by an earlier write.
    if (!out) {
        throw std::runtime_error("The page stream refused the markup.");
    }
}

}  // namespace

std::wstring EscapeXml(std::wstring_view text)
{
    // One pass gives the result of the five replacements in turn: each entity is inserted
    // behind the scan position, so none of them is looked at again.
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (const wchar_t* entity = EntityFor(c)) {
            out += entity;
        } else {
            out += c;
        }
    }
    return out;
}

void AppendAttributeValue(std::wstring& out, std::wstring_view value)
{
    // start marks the first character not yet copied, so plain runs are appended in one piece. For
    // a<b the entity is found at i = 1: "a" and "&lt;" are appended, start becomes 2, and the tail
    // adds "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (const wchar_t* entity = AttributeEntityFor(value[i])) {
            out.append(value.substr(start, i - start));
            out += entity;
            start = i + 1;
        }
    }
    // When the value ends in an escaped character, start equals its size and substr gives an empty
    // view.
    out.append(value.substr(start));
}

// Undoes AppendAttributeValue in a single pass, so a replaced character is never read again:
// "&amp;lt;" gives "&lt;" and not "<". Only the eight spellings listed are known; another
// reference, such as "&#x9;", stays as it is.
std::wstring UnescapeAttributeValue(std::wstring_view text)
{
    static constexpr struct {
        std::wstring_view entity;
        wchar_t c;
    } kEntities[] = {{L"&amp;", L'&'},   {L"&lt;", L'<'},  {L"&gt;", L'>'},   {L"&quot;", L'"'},
                     {L"&apos;", L'\''}, {L"&#9;", L'\t'}, {L"&#10;", L'\n'}, {L"&#13;", L'\r'}};
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == L'&') {
            for (const auto& e : kEntities) {
                // substr stops at the end of the text, so an entity cut short there compares
                // unequal and its & is copied as a plain character.
                if (text.substr(i, e.entity.size()) == e.entity) {
                    out += e.c;
                    i += e.entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// Each attribute brings its own leading space, so the result can follow an element name directly,
// as WriteStartTag expects.
std::wstring FormatAttributes(const AttributeMap& attributes)
{
    std::wstring text;
    for (const auto& [name, value] : attributes) {
        AppendAttribute(text, name, value);
    }
    return text;
}

namespace {

// The qualified name and value of the reader's attribute at index; false when the reader
// fails or hands out counts that do not describe a string.
bool AttributeAt(ISAXAttributes* attributes, int index, std::wstring_view& name, std::wstring_view& text)
{
    const wchar_t* uri = nullptr;
    const wchar_t* localName = nullptr;
    const wchar_t* qName = nullptr;
    const wchar_t* value = nullptr;
    int cchUri = 0;
    int cchLocalName = 0;
    int cchQName = 0;
    int cchValue = 0;
    // A null value with length 0 passes as an empty string; a null value with another length, a
    // null name or a negative count is refused. The views refer to the reader's own memory, so
    // callers copy them before they go on.
    if (FAILED(attributes->getName(index, &uri, &cchUri, &localName, &cchLocalName, &qName, &cchQName)) ||
        FAILED(attributes->getValue(index, &value, &cchValue)) || qName == nullptr || cchQName < 0 ||
        (value == nullptr && cchValue != 0) || cchValue < 0) {
        return false;
    }
    name = std::wstring_view(qName, static_cast<std::size_t>(cchQName));
    text = std::wstring_view(value == nullptr ? L"" : value, static_cast<std::size_t>(cchValue));
    return true;
}

}  // namespace

// One unreadable attribute discards the whole text, so the result is complete or empty.
// ReadAttributes instead keeps what it had read up to that point.
std::wstring FormatAttributes(ISAXAttributes* attributes)
{
    std::wstring text;
    int count = 0;
    if (attributes == nullptr || FAILED(attributes->getLength(&count))) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        std::wstring_view name;
        std::wstring_view value;
        if (!AttributeAt(attributes, i, name, value)) {
            return {};
        }
        AppendAttribute(text, name, value);
    }
    return text;
}

void ReadAttributes(ISAXAttributes* attributes, AttributeMap& map)
{
    map.clear();
    int count = 0;
    if (attributes == nullptr || FAILED(attributes->getLength(&count))) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::wstring_view name;
        std::wstring_view value;
        if (!AttributeAt(attributes, i, name, value)) {
            return;
        }
        // If the reader gives a name twice, the later value wins.
        map.insert_or_assign(std::wstring(name), std::wstring(value));
    }
}

namespace {

// The character at text[i] and how many code units it takes. Where wchar_t is 2 bytes the
// text is UTF-16 and a surrogate pair is one character; a lone surrogate, or a value past
// U+10FFFF, is written as U+FFFD.
std::uint32_t NextScalar(std::wstring_view text, std::size_t i, std::size_t& units)
{
    units = 1;
    const auto c = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                units = 2;
                // Each half carries 10 bits. For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            }
        }
    }
    return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
}

// Must agree with PutUtf8 for each range, because the output is sized with this and then filled
// through a raw pointer.
std::size_t Utf8Length(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The first byte tells the length and each later one carries 6 bits: U+20AC gives E2 82 AC. The
// caller must have made room; the return value is the next free position.
char* PutUtf8(char* p, std::uint32_t c)
{
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Escaping and encoding of one attribute value in a single pass: sizes first, then bytes.
// ASCII characters that stand for themselves: in text (anything but NUL) and in attribute
// values (no markup characters and no control characters either).
struct PlainTable {
    bool text[128];
    bool attribute[128];
};

constexpr PlainTable MakePlainTable()
{
    PlainTable table{};
    for (int c = 0; c < 128; ++c) {
        table.text[c] = c != 0;
        // Control characters without an entity are not plain either; they merely leave the fast
        // path and are encoded one at a time.
        table.attribute[c] = c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    }
    return table;
}

constexpr PlainTable kPlain = MakePlainTable();

// Copies the leading plain ASCII characters byte for byte (nearly always the whole text) and
// returns how many it copied.
std::size_t AppendPlainPrefix(std::string& out, std::wstring_view text, const bool (&plain)[128])
{
    const std::size_t start = out.size();
    // A plain character takes one byte, so text.size() is the upper limit; the string is cut back
    // to the copied length afterwards.
    out.resize(start + text.size());
    char* p = out.data() + start;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        // The range test comes first, as it keeps c inside the table of 128 entries.
        if (c >= 128 || !plain[c]) {
            break;
        }
        p[i] = static_cast<char>(c);
    }
    out.resize(start + i);
    return i;
}

void AppendValueUtf8(std::string& out, std::wstring_view value)
{
    value.remove_prefix(AppendPlainPrefix(out, value, kPlain.attribute));
    if (value.empty()) {
        return;
    }
    // Counts exactly what the second loop will write. For "<é" that is 4 bytes for "&lt;" and 2
    // for é, 6 in all. Both loops must take the same branches, or the writes would miss the end of
    // the buffer.
    std::size_t length = 0;
    for (std::size_t i = 0, units = 1; i < value.size(); i += units) {
        // Set again on each round: after a surrogate pair it is still 2, and the entity branch
        // does not change it, so the next character would be skipped.
        units = 1;
        if (const wchar_t* entity = AttributeEntityFor(value[i])) {
            length += std::char_traits<wchar_t>::length(entity);
        } else {
            length += Utf8Length(NextScalar(value, i, units));
        }
    }
    const std::size_t start = out.size();
    out.resize(start + length);
    char* p = out.data() + start;
    for (std::size_t i = 0, units = 1; i < value.size(); i += units) {
        units = 1;
        if (const wchar_t* entity = AttributeEntityFor(value[i])) {
            while (*entity != 0) {
                *p++ = static_cast<char>(*entity++);
            }
        } else {
            p = PutUtf8(p, NextScalar(value, i, units));
        }
    }
}

}  // namespace

// Fills the map like ReadAttributes, but takes nodes from the previous contents, so their strings
// can reuse the capacity they already have. A failure part way leaves the attributes read so far.
void AttributeNodePool::Read(ISAXAttributes* attributes, AttributeMap& map)
{
    Recycle(map);
    int count = 0;
    if (attributes == nullptr || FAILED(attributes->getLength(&count))) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::wstring_view name;
        std::wstring_view text;
        if (!AttributeAt(attributes, i, name, text)) {
            return;
        }
        // With no spare node left, the map allocates a new one; Recycle may collect it on a later
        // call.
        if (m_nodes.empty()) {
            map.insert_or_assign(std::wstring(name), std::wstring(text));
            continue;
        }
        AttributeMap::node_type node = std::move(m_nodes.back());
        m_nodes.pop_back();
        // A key may be changed only while its node is outside a map.
        node.key().assign(name);
        node.mapped().assign(text);
        auto inserted = map.insert(std::move(node));
        // A duplicate name leaves the map's node in place and hands ours back. The later value is
        // assigned to the existing entry, and the unused node returns to the pool.
        if (!inserted.inserted) {
            inserted.position->second.assign(text);
            m_nodes.push_back(std::move(inserted.node));
        }
    }
}

void AttributeNodePool::Recycle(AttributeMap& map)
{
    // kMaxNodes limits what the pool keeps; entries beyond it are freed by the clear below.
    while (!map.empty() && m_nodes.size() < kMaxNodes) {
        m_nodes.push_back(map.extract(map.begin()));
    }
    map.clear();
}

void AppendUtf8(std::string& out, std::wstring_view text)
{
    text.remove_prefix(AppendPlainPrefix(out, text, kPlain.text));
    if (text.empty()) {
        return;
    }
    // Text ends at its first NUL, as a zero-terminated string would. NUL is not plain, so the fast
    // path has stopped in front of it at the latest.
    const std::size_t nul = text.find(L'\0');
    if (nul != std::wstring_view::npos) {
        text = text.substr(0, nul);
    }
    std::size_t length = 0;
    for (std::size_t i = 0, units = 1; i < text.size(); i += units) {
        length += Utf8Length(NextScalar(text, i, units));
    }
    const std::size_t start = out.size();
    out.resize(start + length);
    char* p = out.data() + start;
    for (std::size_t i = 0, units = 1; i < text.size(); i += units) {
        p = PutUtf8(p, NextScalar(text, i, units));
    }
}

void WriteUtf8(std::ostream& out, std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    AppendUtf8(bytes, text);
    WriteBytes(out, bytes);
}

void WriteUtf8(std::ostream& out, const wchar_t* text)
{
    // Must come before the view is built, since making one from a null pointer is undefined.
    if (text == nullptr) {
        ThrowInvalidArgument("pWideCharStr is null.");
    }
    WriteUtf8(out, std::wstring_view(text));
}

// attributeText is encoded but not escaped, so it must already be markup with a leading space, as
// FormatAttributes returns it.
void WriteStartTag(std::ostream& out, std::wstring_view name, std::wstring_view attributeText)
{
    std::string bytes;
    bytes.reserve(name.size() + attributeText.size() + 2);
    bytes += '<';
    AppendUtf8(bytes, name);
    AppendUtf8(bytes, attributeText);
    bytes += '>';
    WriteBytes(out, bytes);
}

// Escapes and encodes the values directly into the caller's buffer, with no wide text in between.
// The buffer's old contents are dropped, but passing the same one for each tag lets its memory be
// reused.
void WriteStartTag(std::ostream& out, std::string& buffer, std::wstring_view name, const AttributeMap& attributes)
{
    buffer.clear();
    buffer += '<';
    AppendUtf8(buffer, name);
    for (const auto& [attribute, value] : attributes) {
        buffer += ' ';
        AppendUtf8(buffer, attribute);
        buffer += "=\"";
        AppendValueUtf8(buffer, value);
        buffer += '"';
    }
    buffer += '>';
    WriteBytes(out, buffer);
}

void WriteEndTag(std::ostream& out, std::wstring_view name)
{
    std::string bytes;
    bytes.reserve(name.size() + 3);
    bytes += "</";
    AppendUtf8(bytes, name);
    bytes += '>';
    WriteBytes(out, bytes);
}

void WriteEndTag(std::ostream& out, std::string& buffer, std::wstring_view name)
{
    buffer.clear();
    buffer += "</";
    AppendUtf8(buffer, name);
    buffer += '>';
    WriteBytes(out, buffer);
}

void WritePropertyElement(std::ostream& out, std::wstring_view fullName, std::wstring_view content)
{
    // Three writes, as the opening, the content and the closing are separate pieces of text.
    std::string bytes;
    bytes += '<';
    AppendUtf8(bytes, fullName);
    bytes += '>';
    WriteBytes(out, bytes);
    // The content goes out unescaped, so it may hold child elements; plain text has to pass
    // through EscapeXml first. If a write throws, the later pieces are not written and the element
    // stays open in the stream.
    WriteUtf8(out, content);
    WriteEndTag(out, fullName);
}

}  // namespace quilvane
