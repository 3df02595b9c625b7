// Text at the pipeline boundary: part names are wide inside the COM surface and UTF-8 in the
// package, so every crossing goes through these two conversions.
#pragma once

#include <string>
#include <string_view>

#include "qv/oleauto.h"

namespace qv::pipeline {

// Invalid sequences become U+FFFD rather than failing: names are validated separately.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// A new BSTR (owned by the caller) from UTF-8; E_OUTOFMEMORY when it cannot be had.
HRESULT BstrFromUtf8(std::string_view text, BSTR* out);

}  // namespace qv::pipeline

namespace qv::pipeline {

// Owns one BSTR; put() frees the old value first.
class UniqueBstr {
public:
    UniqueBstr() = default;
    ~UniqueBstr() { SysFreeString(m_value); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;

    BSTR* put()
    {
        SysFreeString(m_value);
        m_value = nullptr;
        return &m_value;
    }
    BSTR get() const { return m_value; }
    std::string Utf8() const
    {
        return m_value == nullptr ? std::string() : Utf8FromWide(std::wstring_view(m_value, SysStringLen(m_value)));
    }

private:
    BSTR m_value = nullptr;
};

}  // namespace qv::pipeline
