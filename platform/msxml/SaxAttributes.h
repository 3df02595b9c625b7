// The attribute list of one start-element event, converted once to wide text.
#pragma once

#include <vector>

#include "WideBuffer.h"
#include "qv/comobject.h"
#include "qv/msxml.h"
#include "qv/result.h"

namespace qv::xml {

class SaxAttributes final : public QvComObject<SaxAttributes, ISAXAttributes> {
public:
    SaxAttributes() = default;

    // Replaces the list with expat's name/value pairs (null terminated, document order),
    // which stay valid for the event. They are converted when first asked for, so a handler
    // that ignores an element's attributes does not pay for them.
    void Assign(const char** pairs) noexcept;

    STDMETHODIMP getLength(int* length) override;
    STDMETHODIMP getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName, int* cchLocalName,
                         const wchar_t** qName, int* cchQName) override;
    STDMETHODIMP getValue(int index, const wchar_t** value, int* cchValue) override;

private:
    struct Entry {
        size_t name;  // offset of the qualified name in m_text
        size_t nameLength;
        size_t local;  // offset of the part after the prefix
        size_t value;
        size_t valueLength;
    };

    ~SaxAttributes() = default;
    bool Valid(int index) const noexcept { return index >= 0 && static_cast<size_t>(index) < m_count; }
    // Converts every pair; false when out of memory.
    bool Convert() noexcept;

    // One buffer for every text of the event; each text is followed by a terminator.
    WideBuffer m_text;
    std::vector<Entry> m_entries;
    const char** m_pairs = nullptr;
    size_t m_count = 0;
    bool m_converted = false;
};

}  // namespace qv::xml
