#include "logging/Log.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <memory>
#include <new>
#include <stdexcept>

#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "utility/CLocale.h"

namespace quilvane {

namespace {

// C conventions for numbers, UTF-8 for converting between narrow and wide arguments.
locale_t FormattingLocale() { return CLocale(); }

// Puts the formatting locale in place for this thread while the scope lasts.
class LocaleScope {
public:
    LocaleScope() : m_previous(FormattingLocale() != nullptr ? uselocale(FormattingLocale()) : nullptr) {}
    ~LocaleScope()
    {
        if (m_previous != nullptr) {
            uselocale(m_previous);
        }
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t m_previous;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Rewrites a wide format for the C library, whose wide %s takes a narrow string: %s and %c
// gain the l modifier, while %S, %C, %hs and %hc become the narrow %s and %c.
std::wstring ToLibraryFormat(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        while (*p != L'\0' && (std::wcschr(L"-+ #0'$*.", *p) != nullptr || IsDigit(*p))) {
            out += *p++;
        }
        bool narrow = false;
        if (*p == L'h' && (p[1] == L's' || p[1] == L'c')) {
            narrow = true;
            ++p;
        }
        bool sized = false;
        while (*p != L'\0' && std::wcschr(L"hlLqjzt", *p) != nullptr) {
            sized = true;
            out += *p++;
        }
        if (*p == L's' || *p == L'c') {
            if (!sized && !narrow) {
                out += L'l';
            }
            out += *p++;
        } else if (*p == L'S' || *p == L'C') {
            out += static_cast<wchar_t>(*p == L'S' ? L's' : L'c');
            ++p;
        } else if (*p != L'\0') {
            out += *p++;
        }
    }
    return out;
}

}  // namespace

std::string Log::FormatV(const char* format, va_list arguments)
{
    if (format == nullptr) {
        ThrowInvalidArgument("pMessage is null");
    }
    LocaleScope locale;
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0) {
        throw std::runtime_error("Log::Format could not format the text.");
    }
    // The buffer is sized from the measured length, so no result is ever cut short.
    std::string result(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(result.data(), result.size() + 1, format, arguments);
    // A %c of zero ends the text there, as it would in any C string.
    result.resize(std::char_traits<char>::length(result.c_str()));
    return result;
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
    const std::wstring libraryFormat = ToLibraryFormat(format);
    LocaleScope locale;
    wchar_t* buffer = nullptr;
    std::size_t size = 0;
    // A memory stream measures and formats in one pass; the C library has no wide measure.
    std::FILE* stream = open_wmemstream(&buffer, &size);
    if (stream == nullptr) {
        throw std::bad_alloc();
    }
    const int written = std::vfwprintf(stream, libraryFormat.c_str(), arguments);
    std::fclose(stream);
    std::unique_ptr<wchar_t, decltype(&std::free)> owned(buffer, &std::free);
    if (written < 0) {
        throw std::runtime_error("Log::FormatWide could not format the text.");
    }
    // Up to the first zero: a %c of zero ends the text, as it would in any C string.
    return std::wstring(owned.get(), std::wcslen(owned.get()));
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
