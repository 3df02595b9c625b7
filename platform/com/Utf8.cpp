// Conversions between wide text (UTF-32 here, or UTF-16 pairs) and UTF-8.
//
// CP_ACP is UTF-8 on this platform. Characters that cannot be encoded or decoded become
// U+FFFD unless the caller asks for the conversion to fail instead.
#include <climits>
#include <cwchar>
#include <string>

#include "qv/text.h"

namespace {

constexpr DWORD kWcErrInvalidChars = 0x80;
constexpr DWORD kMbErrInvalidChars = 0x08;
constexpr char32_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

// The surrogate range is excluded because those values only have meaning as halves of a UTF-16
// pair.
bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Reads one character, combining a UTF-16 surrogate pair; false for a character that is not
// a Unicode scalar value.
bool NextWide(const wchar_t* text, std::size_t length, std::size_t& index, char32_t& out)
{
    const auto c = static_cast<char32_t>(text[index++]);
    // A high half is joined only with a low half right behind it. D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. When the next unit is no low half it is not consumed, so it is
    // read as a character of its own.
    if (c >= 0xD800 && c <= 0xDBFF && index < length) {
        const auto low = static_cast<char32_t>(text[index]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++index;
            out = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            return true;
        }
    }
    out = c;
    return IsScalarValue(c);
}

// Expects a scalar value; both failure and replacement are settled before the call. 0x20AC takes
// the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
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

// Decodes one UTF-8 sequence strictly (no overlong forms, no surrogates); an invalid lead or
// sequence consumes one byte and yields false.
bool NextUtf8(const unsigned char* text, std::size_t length, std::size_t& index, char32_t& out)
{
    const unsigned char lead = text[index];
    int extra = 0;
    char32_t c = 0;
    // The lowest value that needs this sequence length; a smaller result means an overlong form.
    char32_t smallest = 0;
    if (lead < 0x80) {
        out = lead;
        ++index;
        // Starts at C2 because C0 and C1 could only begin overlong forms of characters below 0x80.
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, smallest = 0x10000;
    } else {
        ++index;
        return false;
    }
    // The remaining length includes the lead byte, so a sequence needs extra + 1 bytes. E2 82 at
    // the end of the input leaves 2, which is not more than extra = 2. Each of the two bytes then
    // fails by itself and gives its own replacement.
    if (length - index <= static_cast<std::size_t>(extra)) {  // the sequence is cut short
        ++index;
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = text[index + static_cast<std::size_t>(i)];
        // Stepping over the lead alone lets a valid character that follows a broken sequence still
        // be decoded.
        if ((next & 0xC0) != 0x80) {
            ++index;
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // The lead ranges do not rule out everything: E0 80 80 decodes to 0 and falls below 0x800, ED
    // A0 80 gives the surrogate D800, and F4 90 80 80 gives 0x110000, past the last code point.
    if (c < smallest || !IsScalarValue(c)) {
        ++index;
        return false;
    }
    index += static_cast<std::size_t>(extra) + 1;
    out = c;
    return true;
}

// A length of -1 means terminated text and counts the terminator, so the output is terminated too.
// A positive length is taken as given, and the output then ends in a terminator only if the input
// does. Zero and other negative values are refused.
bool ResolveLength(int given, std::size_t measured, std::size_t& length)
{
    if (given == 0 || given < -1) {
        return false;
    }
    length = given == -1 ? measured + 1 : static_cast<std::size_t>(given);
    return true;
}

}  // namespace

extern "C" int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR multiByte,
                                   int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    std::size_t length = 0;
    // The null test must stay ahead of the length measurement, which reads the text. A default
    // character is refused because the replacement is fixed.
    if (!IsUtf8CodePage(codePage) || wide == nullptr || cbMultiByte < 0 || defaultChar != nullptr ||
        usedDefaultChar != nullptr || (flags & ~kWcErrInvalidChars) != 0 ||
        !ResolveLength(cchWideChar, cchWideChar == -1 ? std::wcslen(wide) : 0, length) ||
        (cbMultiByte > 0 && multiByte == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The whole result is built before the capacity is looked at, so a size query and the real
    // conversion give the same count, and a failure leaves the caller's buffer untouched.
    std::string out;
    // Growing the string can throw, and the exception must not leave a function with C linkage.
    try {
        for (std::size_t index = 0; index < length;) {
            char32_t c = 0;
            if (!NextWide(wide, length, index, c)) {
                if ((flags & kWcErrInvalidChars) != 0) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = kReplacement;
            }
            AppendUtf8(out, c);
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // One wide character can take four bytes, so an input length that fits an int can give an
    // output that does not.
    if (out.size() > INT_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(out.size());
    // A capacity of zero asks for the needed size only.
    if (cbMultiByte == 0) {
        return needed;
    }
    if (cbMultiByte < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Adds no terminator of its own; one is present only if it was part of the converted length.
    out.copy(multiByte, out.size());
    return needed;
}

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide,
                                   int cchWideChar)
{
    std::size_t length = 0;
    if (!IsUtf8CodePage(codePage) || multiByte == nullptr || cchWideChar < 0 || (flags & ~kMbErrInvalidChars) != 0 ||
        !ResolveLength(cbMultiByte, cbMultiByte == -1 ? std::char_traits<char>::length(multiByte) : 0, length) ||
        (cchWideChar > 0 && wide == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);
    std::wstring out;
    try {
        for (std::size_t index = 0; index < length;) {
            char32_t c = 0;
            if (!NextUtf8(bytes, length, index, c)) {
                if ((flags & kMbErrInvalidChars) != 0) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = kReplacement;
            }
            // One wchar_t holds a whole code point here, so no surrogate pair is produced.
            out += static_cast<wchar_t>(c);
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const int needed = static_cast<int>(out.size());  // never more characters than bytes
    if (cchWideChar == 0) {
        return needed;
    }
    if (cchWideChar < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(wide, out.size());
    return needed;
}
