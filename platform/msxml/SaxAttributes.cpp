#include "SaxAttributes.h"

#include <cstring>

#include "XmlText.h"

namespace qv::xml {

void SaxAttributes::Assign(const char** pairs)
{
    m_text.clear();
    m_entries.clear();
    for (size_t i = 0; pairs != nullptr && pairs[i] != nullptr; i += 2) {
        Entry entry{};
        entry.name = m_text.size();
        AppendWide(m_text, pairs[i]);
        entry.nameLength = m_text.size() - entry.name;
        m_text.push_back(L'\0');
        entry.local = entry.name;
        for (size_t k = entry.name; k < entry.name + entry.nameLength; ++k) {
            if (m_text[k] == L':') {
                entry.local = k + 1;
            }
        }
        entry.value = m_text.size();
        AppendWide(m_text, pairs[i + 1]);
        entry.valueLength = m_text.size() - entry.value;
        m_text.push_back(L'\0');
        m_entries.push_back(entry);
    }
}

STDMETHODIMP SaxAttributes::QueryInterface(REFIID riid, void** ppv)
{
    QV_XML_RETURN_IF_NULL(ppv);
    if (riid == IID_IUnknown || riid == IID_ISAXAttributes) {
        *ppv = static_cast<ISAXAttributes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP SaxAttributes::getLength(int* length)
{
    QV_XML_RETURN_IF_NULL(length);
    *length = static_cast<int>(m_entries.size());
    return S_OK;
}

STDMETHODIMP SaxAttributes::getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName,
                                    int* cchLocalName, const wchar_t** qName, int* cchQName)
{
    if (uri == nullptr || cchUri == nullptr || localName == nullptr || cchLocalName == nullptr || qName == nullptr ||
        cchQName == nullptr) {
        return E_POINTER;
    }
    if (!Valid(index)) {
        return E_INVALIDARG;
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    // Namespace processing is off: no attribute has a namespace URI. The empty text is the
    // terminator after the name.
    *uri = m_text.data() + entry.name + entry.nameLength;
    *cchUri = 0;
    *localName = m_text.data() + entry.local;
    *cchLocalName = static_cast<int>(entry.name + entry.nameLength - entry.local);
    *qName = m_text.data() + entry.name;
    *cchQName = static_cast<int>(entry.nameLength);
    return S_OK;
}

STDMETHODIMP SaxAttributes::getValue(int index, const wchar_t** value, int* cchValue)
{
    if (value == nullptr || cchValue == nullptr) {
        return E_POINTER;
    }
    if (!Valid(index)) {
        return E_INVALIDARG;
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    *value = m_text.data() + entry.value;
    *cchValue = static_cast<int>(entry.valueLength);
    return S_OK;
}

}  // namespace qv::xml
