#include "logging/Log.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "qv/text.h"

namespace quilvane {

namespace {

// The formatter walks the format itself and hands the C library one conversion at a time,
// so that the same text comes out with every C library: %s means the same everywhere, and
// numbers come out in the C conventions whatever the process's locale (the decimal point the
// library writes is put back to '.').

// One conversion directive, as read from the format.
struct Conversion {
    std::string flags;
    int width = -1;      // none
    int precision = -1;  // none
    std::string length;  // h, hh, l, ll, L, q, j, z, t
    char kind = 0;       // the conversion character
    bool leftAlign = false;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// ASCII only: every character of a conversion directive is ASCII.
char Narrow(wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80 ? static_cast<char>(c) : '?'; }

std::string Utf8FromWide(const wchar_t* text, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        throw std::runtime_error("Log::Format could not convert a wide argument.");
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(const char* text, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (size <= 0) {
        throw std::runtime_error("Log::FormatWide could not convert a narrow argument.");
    }
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size);
    return out;
}

// A number through the C library, one conversion at a time; the value is already taken from
// the argument list, so every call has exactly the arguments its format names.
template <class... Value>
std::string FormatNumber(const Conversion& c, Value... value)
{
    std::string pattern = "%" + c.flags;
    if (c.width >= 0) {
        pattern += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        pattern += "." + std::to_string(c.precision);
    }
    pattern += c.length;
    pattern += c.kind;
    const int length = std::snprintf(nullptr, 0, pattern.c_str(), value...);
    if (length < 0) {
        throw std::runtime_error("Log::Format could not format the text.");
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern.c_str(), value...);
    return out;
}

std::string WithCDecimalPoint(std::string number)
{
    const std::string_view point = std::localeconv()->decimal_point;
    if (!point.empty() && point != ".") {
        if (const std::size_t at = number.find(point); at != std::string::npos) {
            number.replace(at, point.size(), ".");
        }
    }
    return number;
}

// Width pads with blanks, on the left unless the '-' flag asks for the right.
template <class Text>
void AppendPadded(Text& out, const Text& piece, const Conversion& c)
{
    const std::size_t width = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
    const std::size_t fill = piece.size() < width ? width - piece.size() : 0;
    if (!c.leftAlign) {
        out.append(fill, ' ');
    }
    out += piece;
    if (c.leftAlign) {
        out.append(fill, ' ');
    }
}

template <class Char>
std::basic_string<Char> Widen(const std::string& ascii)
{
    return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t limit)
{
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

// The formatter for narrow (Char = char) and wide (Char = wchar_t) formats. In a narrow
// format %s and %c are narrow and %ls, %lc, %S, %C wide; in a wide one %s and %c are wide
// (as %ls and %lc) and %S, %C, %hs, %hc narrow. Text crosses over as UTF-8.
template <class Char>
std::basic_string<Char> FormatAny(const Char* format, va_list arguments)
{
    using Text = std::basic_string<Char>;
    constexpr bool wide = std::is_same_v<Char, wchar_t>;
    Text out;
    va_list args;
    va_copy(args, arguments);
    struct End {
        va_list& list;
        ~End() { va_end(list); }
    } end{args};

    for (const Char* p = format; *p != 0;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        Conversion c;
        while (*p != 0 && std::strchr("-+ #0'", Narrow(*p)) != nullptr) {
            if (*p == '-') {
                c.leftAlign = true;
            }
            // Digit grouping is a locale convention; the C conventions have none.
            if (*p != '\'') {
                c.flags += Narrow(*p);
            }
            ++p;
        }
        if (*p == '*') {
            c.width = va_arg(args, int);
            if (c.width < 0) {
                c.leftAlign = true;
                c.flags += '-';
                c.width = -c.width;
            }
            ++p;
        } else {
            for (c.width = IsDigit(*p) ? 0 : -1; IsDigit(*p); ++p) {
                c.width = c.width * 10 + (*p - '0');
            }
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                c.precision = va_arg(args, int);
                if (c.precision < 0) {
                    c.precision = -1;
                }
                ++p;
            } else {
                for (c.precision = 0; IsDigit(*p); ++p) {
                    c.precision = c.precision * 10 + (*p - '0');
                }
            }
        }
        while (*p != 0 && std::strchr("hlLqjzt", Narrow(*p)) != nullptr) {
            c.length += Narrow(*p++);
        }
        if (*p == 0) {
            throw std::runtime_error("Log::Format could not format the text.");
        }
        c.kind = Narrow(*p++);
        const bool longForm = c.length == "l";
        const bool shortForm = c.length == "h";
        switch (c.kind) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            std::string number;
            if (c.length == "ll" || c.length == "q" || c.length == "j") {
                c.length = "ll";
                number = FormatNumber(c, va_arg(args, long long));
            } else if (c.length == "l") {
                number = FormatNumber(c, va_arg(args, long));
            } else if (c.length == "z" || c.length == "t") {
                // size_t and ptrdiff_t are pointer-sized; every C library knows ll.
                c.length = "ll";
                number = FormatNumber(c, static_cast<long long>(va_arg(args, std::ptrdiff_t)));
            } else {
                number = FormatNumber(c, va_arg(args, int));
            }
            out += Widen<Char>(number);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c.length == "L") {
                out += Widen<Char>(WithCDecimalPoint(FormatNumber(c, va_arg(args, long double))));
            } else {
                c.length.clear();
                out += Widen<Char>(WithCDecimalPoint(FormatNumber(c, va_arg(args, double))));
            }
            break;
        case 'p':
            c.length.clear();
            out += Widen<Char>(FormatNumber(c, va_arg(args, void*)));
            break;
        case 'c':
        case 'C': {
            const bool wideArgument = wide ? (c.kind == 'c' && !shortForm) : (c.kind == 'C' || longForm);
            Text piece;
            if (wideArgument) {
                // A wint_t narrower than int arrives promoted.
                using Passed = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;
                const auto character = static_cast<wchar_t>(va_arg(args, Passed));
                if constexpr (wide) {
                    piece += character;
                } else {
                    piece = Utf8FromWide(&character, 1);
                }
            } else {
                const auto character = static_cast<char>(va_arg(args, int));
                if constexpr (wide) {
                    piece += static_cast<unsigned char>(character) < 0x80 ? static_cast<wchar_t>(character)
                                                                          : static_cast<wchar_t>(0xFFFD);
                } else {
                    piece += character;
                }
            }
            AppendPadded(out, piece, c);
            break;
        }
        case 's':
        case 'S': {
            const bool wideArgument = wide ? (c.kind == 's' && !shortForm) : (c.kind == 'S' || longForm);
            const std::size_t limit = c.precision >= 0 ? static_cast<std::size_t>(c.precision) : SIZE_MAX;
            Text piece;
            if (wideArgument) {
                const wchar_t* text = va_arg(args, const wchar_t*);
                const std::wstring_view view = text != nullptr ? std::wstring_view(text) : std::wstring_view(L"(null)");
                if constexpr (wide) {
                    piece.assign(view.substr(0, limit));
                } else {
                    piece = CutUtf8(Utf8FromWide(view.data(), view.size()), limit);
                }
            } else {
                const char* text = va_arg(args, const char*);
                const std::string_view view = text != nullptr ? std::string_view(text) : std::string_view("(null)");
                if constexpr (wide) {
                    piece = WideFromUtf8(view.data(), view.size()).substr(0, limit);
                } else {
                    piece.assign(view.substr(0, limit));
                }
            }
            AppendPadded(out, piece, c);
            break;
        }
        default:
            // %n writes through a pointer, and anything else is no conversion: neither has a
            // place in a diagnostic text.
            throw std::runtime_error("Log::Format could not format the text.");
        }
    }
    // A %c of zero ends the text there, as it would in any C string.
    out.resize(std::char_traits<Char>::length(out.c_str()));
    return out;
}

}  // namespace

std::string Log::FormatV(const char* format, va_list arguments)
{
    if (format == nullptr) {
        ThrowInvalidArgument("pMessage is null");
    }
    return FormatAny(format, arguments);
}

std::string Log::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    struct End {
        va_list& list;
        ~End() { va_end(list); }
    } end{arguments};
    return FormatV(format, arguments);
}

std::wstring Log::FormatWideV(const wchar_t* format, va_list arguments)
{
    if (format == nullptr) {
        ThrowInvalidArgument("pMessage is null");
    }
    return FormatAny(format, arguments);
}

std::wstring Log::FormatWide(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    struct End {
        va_list& list;
        ~End() { va_end(list); }
    } end{arguments};
    return FormatWideV(format, arguments);
}

void Log::Trace(const std::string& text) noexcept
{
    if (TraceControlBlock* block = TraceEnabledFor(kTraceFlagFailure)) {
        TraceMessage(block->loggerHandle.load(std::memory_order_relaxed), kTraceMessageFlags, &kLogMessageGuid,
                     kLogText, static_cast<const void*>(text.c_str()), SIZE_T{text.size() + 1}, nullptr);
    }
}

}  // namespace quilvane
