/*
 * Presents a parser's name and value pairs as indexed wide-character attributes. Assign only
 * stores the array and counts it; the first request for a name or value converts all pairs into
 * one shared text buffer, and later requests reuse it.
 */
#include "SaxAttributes.h"

#include <cstring>

#include "qv/result.h"

namespace qv::xml {

// The array alternates names and values and ends with a null name: {"a", "1", "b", "2", null}
// counts 2. It is not copied, so it must stay valid until the conversion has run.
void SaxAttributes::Assign(const char** pairs) noexcept
{
    m_pairs = pairs;
    m_count = 0;
    while (pairs != nullptr && pairs[2 * m_count] != nullptr) {
        ++m_count;
    }
    m_converted = false;
}

bool SaxAttributes::Convert() noexcept
{
    if (m_converted) {
        return true;
    }
    try {
        // Starting from empty also clears what a conversion that failed halfway left behind;
        // m_converted is still false then, so the next request tries again.
        m_text.Clear();
        m_entries.clear();
        m_entries.reserve(m_count);
        for (size_t i = 0; i < m_count; ++i) {
            const char* name = m_pairs[2 * i];
            const char* value = m_pairs[2 * i + 1];
            Entry entry{};
            entry.name = m_text.AppendTerminated(name, std::strlen(name));
            // Entries hold offsets, not pointers, because the buffer may move as it grows. The 1
            // taken off is the terminator: "p:id" at offset 0 makes the size 5 and the length 4.
            entry.nameLength = m_text.Size() - 1 - entry.name;
            entry.local = entry.name;
            // Fetched after the append, which may have moved the buffer, and not used after the
            // next one.
            const wchar_t* text = m_text.Data();
            for (size_t k = entry.name; k < entry.name + entry.nameLength; ++k) {
                if (text[k] == L':') {
                    // The local part starts after the last colon: 2 for "p:id" at offset 0,
                    // leaving a local length of 0 + 4 - 2 = 2. Without a colon it is the whole
                    // name.
                    entry.local = k + 1;
                }
            }
            entry.value = m_text.AppendTerminated(value, std::strlen(value));
            entry.valueLength = m_text.Size() - 1 - entry.value;
            m_entries.push_back(entry);
        }
    } catch (...) {
        return false;
    }
    m_converted = true;
    return true;
}

STDMETHODIMP SaxAttributes::getLength(int* length)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, length);
    *length = static_cast<int>(m_count);
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP SaxAttributes::getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName,
                                    int* cchLocalName, const wchar_t** qName, int* cchQName)
try {
    if (uri == nullptr || cchUri == nullptr || localName == nullptr || cchLocalName == nullptr || qName == nullptr ||
        cchQName == nullptr) {
        return E_POINTER;
    }
    if (!Valid(index)) {
        return E_INVALIDARG;
    }
    // The pointers returned below lead into m_text, so they hold only until a conversion after the
    // next Assign rewrites it.
    if (!Convert()) {
        return E_OUTOFMEMORY;
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    // Namespace processing is off: no attribute has a namespace URI. The empty text is the
    // terminator after the name.
    *uri = m_text.Data() + entry.name + entry.nameLength;
    *cchUri = 0;
    *localName = m_text.Data() + entry.local;
    *cchLocalName = static_cast<int>(entry.name + entry.nameLength - entry.local);
    *qName = m_text.Data() + entry.name;
    *cchQName = static_cast<int>(entry.nameLength);
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP SaxAttributes::getValue(int index, const wchar_t** value, int* cchValue)
try {
    if (value == nullptr || cchValue == nullptr) {
        return E_POINTER;
    }
    if (!Valid(index)) {
        return E_INVALIDARG;
    }
    if (!Convert()) {
        return E_OUTOFMEMORY;
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    *value = m_text.Data() + entry.value;
    *cchValue = static_cast<int>(entry.valueLength);
    return S_OK;
}
QV_CATCH_RETURN()

}  // namespace qv::xml
