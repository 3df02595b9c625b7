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
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (const wchar_t* entity = AttributeEntityFor(value[i])) {
            out.append(value.substr(start, i - start));
            out += entity;
            start = i + 1;
        }
    }
    out.append(value.substr(start));
}

std::wstring UnescapeAttributeValue(std::wstring_view text)
{
    static constexpr struct {
        std::wstring_view entity;
        wchar_t c;
    } kEntities[] = {{L"&amp;", L'&'},  {L"&lt;", L'<'},  {L"&gt;", L'>'},   {L"&quot;", L'"'},
                     {L"&apos;", L'\''}, {L"&#9;", L'\t'}, {L"&#10;", L'\n'}, {L"&#13;", L'\r'}};
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == L'&') {
            for (const auto& e : kEntities) {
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

std::wstring FormatAttributes(const AttributeMap& attributes)
{
    std::wstring text;
    for (const auto& [name, value] : attributes) {
        AppendAttribute(text, name, value);
    }
    return text;
}

std::wstring FormatAttributes(ISAXAttributes* attributes)
{
    std::wstring text;
    int count = 0;
    if (attributes == nullptr || FAILED(attributes->getLength(&count))) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        const wchar_t* uri = nullptr;
        const wchar_t* localName = nullptr;
        const wchar_t* qName = nullptr;
        const wchar_t* value = nullptr;
        int cchUri = 0;
        int cchLocalName = 0;
        int cchQName = 0;
        int cchValue = 0;
        if (FAILED(attributes->getName(i, &uri, &cchUri, &localName, &cchLocalName, &qName, &cchQName)) ||
            FAILED(attributes->getValue(i, &value, &cchValue)) || qName == nullptr || cchQName < 0 ||
            (value == nullptr && cchValue != 0) || cchValue < 0) {
            return {};
        }
        AppendAttribute(text, std::wstring_view(qName, static_cast<std::size_t>(cchQName)),
                        std::wstring_view(value == nullptr ? L"" : value, static_cast<std::size_t>(cchValue)));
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
        const wchar_t* uri = nullptr;
        const wchar_t* localName = nullptr;
        const wchar_t* qName = nullptr;
        const wchar_t* value = nullptr;
        int cchUri = 0;
        int cchLocalName = 0;
        int cchQName = 0;
        int cchValue = 0;
        if (FAILED(attributes->getName(i, &uri, &cchUri, &localName, &cchLocalName, &qName, &cchQName)) ||
            FAILED(attributes->getValue(i, &value, &cchValue)) || qName == nullptr || cchQName < 0 ||
            (value == nullptr && cchValue != 0) || cchValue < 0) {
            return;
        }
        map.insert_or_assign(std::wstring(qName, static_cast<std::size_t>(cchQName)),
                             std::wstring(value == nullptr ? L"" : value, static_cast<std::size_t>(cchValue)));
    }
}

void AppendUtf8(std::string& out, std::wstring_view text)
{
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c == 0) {
            break;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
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
    if (text == nullptr) {
        ThrowInvalidArgument("pWideCharStr is null.");
    }
    WriteUtf8(out, std::wstring_view(text));
}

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

void WriteEndTag(std::ostream& out, std::wstring_view name)
{
    std::string bytes;
    bytes.reserve(name.size() + 3);
    bytes += "</";
    AppendUtf8(bytes, name);
    bytes += '>';
    WriteBytes(out, bytes);
}

void WritePropertyElement(std::ostream& out, std::wstring_view fullName, std::wstring_view content)
{
    // Three writes, as the opening, the content and the closing are separate pieces of text.
    std::string bytes;
    bytes += '<';
    AppendUtf8(bytes, fullName);
    bytes += '>';
    WriteBytes(out, bytes);
    WriteUtf8(out, content);
    WriteEndTag(out, fullName);
}

}  // namespace quilvane
