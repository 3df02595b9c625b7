// The attribute list of one start-element event, converted once to wide text.
#pragma once

#include <string>
#include <vector>

#include "XmlCom.h"
#include "qv/msxml.h"

namespace qv::xml {

class SaxAttributes final : public ISAXAttributes {
public:
    SaxAttributes() = default;

    // Replaces the list with expat's name/value pairs (null terminated, document order).
    void Assign(const char** pairs);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    QV_XML_IMPLEMENT_REFCOUNT();

public:
    STDMETHODIMP getLength(int* length) override;
    STDMETHODIMP getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName, int* cchLocalName,
                         const wchar_t** qName, int* cchQName) override;
    STDMETHODIMP getValue(int index, const wchar_t** value, int* cchValue) override;

private:
    struct Entry {
        size_t name;       // offset of the qualified name in m_text
        size_t nameLength;
        size_t local;      // offset of the part after the prefix
        size_t value;
        size_t valueLength;
    };

    ~SaxAttributes() = default;
    bool Valid(int index) const noexcept { return index >= 0 && static_cast<size_t>(index) < m_entries.size(); }

    // One buffer for every text of the event; each text is followed by a terminator.
    std::wstring m_text;
    std::vector<Entry> m_entries;
};

}  // namespace qv::xml
