/*
 * Converts between UTF-8 and wide text in which one wchar_t holds a whole code point, so surrogate
 * pairs are never produced. Decoding does not fail: DecodeUtf8, which the other decoding functions
 * go through, puts U+FFFD in place of what it cannot read. Encoding does fail, on values UTF-8
 * cannot carry.
 */
#include "XmlText.h"

#include <cstdint>
#include <cstring>

namespace qv::xml {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, so they cannot lead. That is why the
    // later overlong test looks at three and four bytes alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

size_t DecodeUtf8(const char* utf8, size_t length, wchar_t* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const auto* end = p + length;
    wchar_t* d = out;
    while (p < end) {
        // Markup is mostly ASCII: widen eight bytes at a time while none has its high bit.
        while (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, 8);
            if ((block & 0x8080808080808080ull) != 0) {
                break;
            }
            for (int i = 0; i < 8; ++i) {
                d[i] = static_cast<wchar_t>(p[i]);
            }
            p += 8;
            d += 8;
        }
        while (p < end && *p < 0x80) {
            *d++ = static_cast<wchar_t>(*p++);
        }
        if (p == end) {
            break;
        }
        const int sequence = SequenceLength(*p);
        // Only one byte is skipped, so decoding picks up again at the very next one. The bytes E2
        // 82 at the end of the input therefore give two U+FFFD.
        if (sequence == 0 || end - p < sequence) {
            *d++ = kReplacement;
            ++p;
            continue;
        }
        // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0x0F, and the value goes
        // from 0x2 to 0x82 to 0x20AC.
        char32_t value = *p & (0xFF >> (sequence + 1));
        bool valid = true;
        for (int i = 1; i < sequence; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            value = (value << 6) | (p[i] & 0x3F);
        }
        const bool overlong = (sequence == 3 && value < 0x800) || (sequence == 4 && value < 0x10000);
        if (!valid || overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            *d++ = kReplacement;
            ++p;
            continue;
        }
        *d++ = static_cast<wchar_t>(value);
        p += sequence;
    }
    return static_cast<size_t>(d - out);
}

void AppendWide(std::wstring& out, std::string_view utf8)
{
    const size_t old = out.size();
    // Grows for the worst case, one character per byte, then cuts back to what was written: a
    // two-byte character adds two places and gives one back.
    out.resize(old + utf8.size());
    out.resize(old + DecodeUtf8(utf8.data(), utf8.size(), out.data() + old));
}

std::wstring ToWide(std::string_view utf8)
{
    std::wstring out;
    AppendWide(out, utf8);
    return out;
}

// On false, out still holds the characters converted before the bad one.
bool ToUtf8(std::wstring_view wide, std::string& out)
{
    out.clear();
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        const auto value = static_cast<char32_t>(c);
        if (value < 0x80) {
            out.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (value >> 6)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            if (value >= 0xD800 && value <= 0xDFFF) {
                return false;
            }
            out.push_back(static_cast<char>(0xE0 | (value >> 12)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (value >> 18)));
            out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

BSTR NewBstr(std::string_view utf8)
{
    const std::wstring wide = ToWide(utf8);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace qv::xml
