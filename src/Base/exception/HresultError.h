// The error convention of the filter: failures travel as exceptions carrying an HRESULT and a
// diagnostic message "file(line) : text\n", are traced where they are raised, and become
// HRESULTs again at every COM entry point.
#pragma once

#include <exception>
#include <string>

#include "qv/base.h"

namespace base::exception {

class HresultError : public std::exception {
public:
    // Builds "file(line) : <system text of hr>\n" once, here.
    HresultError(HRESULT hr, const char* file, int line);
    HresultError(const HresultError&) = default;
    HresultError& operator=(const HresultError&) = default;
    ~HresultError() override;

    const char* what() const noexcept override;
    virtual HRESULT GetHresult() const noexcept;

private:
    HRESULT m_hr;
    std::string m_message;
};

// The system's text for hr exactly as the message table gives it (ending in CR LF), or
// "Unknown error 0x<hex>\n" when there is none.
std::string GetSystemErrorText(HRESULT hr);

// "0x8007000E": an HRESULT as every reason, report and trace listing shows it.
std::string HresultText(HRESULT hr);

// Use inside a catch clause of a COM entry point: maps the exception being handled to the
// HRESULT the entry point returns. Nothing is traced here; the raise site already did.
HRESULT HresultFromException() noexcept;

// The throw sites behind ThrowHresultError and ThrowInvalidArgument: trace, then throw.
[[noreturn]] void ThrowHresultErrorAt(HRESULT hr, const char* file, int line);
[[noreturn]] void ThrowInvalidArgumentAt(const char* text, const char* file, int line);

}  // namespace base::exception

// Macros, so that every raise names its own file and line.
#define ThrowHresultError(hr) ::base::exception::ThrowHresultErrorAt((hr), __FILE__, __LINE__)
#define ThrowInvalidArgument(text) ::base::exception::ThrowInvalidArgumentAt((text), __FILE__, __LINE__)
// Raises a failing result at the check's own line; the expression is evaluated once.
#define ThrowIfFailed(expression)                                                                                      \
    do {                                                                                                               \
        const HRESULT qvCheckedResult = (expression);                                                                  \
        if (FAILED(qvCheckedResult)) {                                                                                 \
            ::base::exception::ThrowHresultErrorAt(qvCheckedResult, __FILE__, __LINE__);                               \
        }                                                                                                              \
    } while (false)
