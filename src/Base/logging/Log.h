// printf-style formatting into strings, and the Log unit's trace record.
#pragma once

#include <cstdarg>
#include <string>

// Compilers that check printf formats are told so; the checks follow the C standard's rules,
// which are the ones Log::Format keeps on every platform.
#if defined(__MINGW32__)
#define QV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__) || defined(__clang__)
#define QV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(__printf__, formatIndex, firstArgument)))
#else
#define QV_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace quilvane {

class Log {
public:
    // C printf rules, the same with every C library; numbers are formatted the same whatever
    // the user's locale. A null format raises std::invalid_argument ("pMessage is null"), a
    // format the rules do not cover (%n among them) std::runtime_error.
    static std::string Format(const char* format, ...) QV_PRINTF_FORMAT(1, 2);
    static std::string FormatV(const char* format, va_list arguments);

    // The same for wide text, where %s and %c take wide arguments (as %ls and %lc do) and
    // %S, %C, %hs and %hc narrow ones, so the system's format texts stay as written.
    static std::wstring FormatWide(const wchar_t* format, ...);
    static std::wstring FormatWideV(const wchar_t* format, va_list arguments);

    // Sends the text with its terminating zero as Log message 10 when failure records
    // (enable bit 0) are on.
    static void Trace(const std::string& text) noexcept;
};

}  // namespace quilvane
