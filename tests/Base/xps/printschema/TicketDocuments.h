// Ticket text into DOM documents, and wide text back for expectations.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qv/atl.h"
#include "qv/memory.h"
#include "xps/printschema/PrintSchemaHandler.h"

namespace qvtest {

// Turns ticket bytes into a stream and a DOM document, and BSTR or wide text back into strings a
// test can compare. LoadTicketText goes through MemoryStream, and a failure on the way is recorded
// while the helper still returns.
inline ComPtr<IStream> MemoryStream(const std::string& bytes)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    return stream;
}

inline ComPtr<IXMLDOMDocument2> LoadTicketText(const std::string& bytes)
{
    ComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(quilvane::LoadDocumentFromStream(MemoryStream(bytes).Get(), document.put()), S_OK);
    return document;
}

inline std::wstring Text(const CComBSTR& text)
{
    // A null BSTR is a valid empty string and has no buffer to copy from.
    return text.m_str == nullptr ? std::wstring() : std::wstring(text.m_str, text.Length());
}

// Cuts wide characters down to one byte, so it suits ASCII text only.
inline std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Restores the process-wide private prefix a test changed.
class PrivatePrefixScope {
public:
    explicit PrivatePrefixScope(const wchar_t* prefix) { quilvane::SetPrivateNamespacePrefix(prefix); }
    // Sets a fixed prefix and not the earlier one, so scopes must not be nested.
    ~PrivatePrefixScope() { quilvane::SetPrivateNamespacePrefix(L""); }
    PrivatePrefixScope(const PrivatePrefixScope&) = delete;
    PrivatePrefixScope& operator=(const PrivatePrefixScope&) = delete;
};

}  // namespace qvtest
