/*
 * Turns an HRESULT or an argument error into one diagnostic line, traces it and throws. The
 * message is put together in the constructor and stored, so what() can stay noexcept and hand out
 * a pointer that lives as long as the exception.
 */
#include "exception/HresultError.h"

#include <memory>
#include <stdexcept>

#include "logging/Log.h"
#include "qv/memory.h"
#include "qv/text.h"

namespace base::exception {

namespace {

constexpr char kDiagnosticFormat[] = "%s(%d) : %s\n";

struct LocalFreeDeleter {
    void operator()(char* text) const noexcept { LocalFree(text); }
};

}  // namespace

HresultError::HresultError(HRESULT hr, const char* file, int line)
    : m_hr(hr), m_message(quilvane::Log::Format(kDiagnosticFormat, file, line, GetSystemErrorText(hr).c_str()))
{}

HresultError::~HresultError() = default;

const char* HresultError::what() const noexcept { return m_message.c_str(); }

HRESULT HresultError::GetHresult() const noexcept { return m_hr; }

std::string GetSystemErrorText(HRESULT hr)
{
    char* raw = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, static_cast<DWORD>(hr),
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&raw), 0, nullptr);
    // FormatMessageA allocated this buffer itself, so it must go back through LocalFree. The owner
    // takes it before the string copy, which can throw.
    std::unique_ptr<char, LocalFreeDeleter> text(raw);
    if (length != 0 && text) {
        return std::string(text.get(), length);
    }
    return quilvane::Log::Format("Unknown error 0x%x\n", static_cast<unsigned>(hr));
}

std::string HresultText(HRESULT hr) { return quilvane::Log::Format("0x%08X", static_cast<unsigned>(hr)); }

void ThrowHresultErrorAt(HRESULT hr, const char* file, int line)
{
    // Built before tracing, so the traced text and the thrown text are the same.
    HresultError error(hr, file, line);
    quilvane::Log::Trace(error.what());
    throw error;
}

void ThrowInvalidArgumentAt(const char* text, const char* file, int line)
{
    std::string message = quilvane::Log::Format(kDiagnosticFormat, file, line, text);
    quilvane::Log::Trace(message);
    throw std::invalid_argument(message);
}

}  // namespace base::exception
