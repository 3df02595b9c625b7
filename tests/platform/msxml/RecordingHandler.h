// A content handler that writes every event down as one line of text, and can fail one.
#pragma once

#include <string>
#include <vector>

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/msxml.h"

namespace qvtest {

// Turns each SAX callback into a line of text, so that a test can compare a whole parse with a
// list of strings. The callbacks format their arguments, using Narrow for wide text, and hand the
// line to Record, which stores it and picks the HRESULT the reader gets back. FailOn and
// ElementsOnly change that behaviour and have to be called before the parse they are meant for.
// Nothing clears the stored lines or the counters, so a second parse on the same handler adds to
// the first.
class RecordingHandler final : public QvComObject<RecordingHandler, ISAXContentHandler> {
public:
    static ComPtr<RecordingHandler> Make()
    {
        ComPtr<RecordingHandler> handler;
        handler.Attach(new RecordingHandler());
        return handler;
    }

    // The event whose line starts with `prefix` returns hr (the first such event, or the
    // nth with nth > 1).
    void FailOn(std::string prefix, HRESULT hr, int nth = 1)
    {
        // The prefix is compared with the recorded line, not with a callback name, so "end"
        // matches "end b" and "endDocument" alike. An empty prefix turns the failure off.
        m_failPrefix = std::move(prefix);
        m_failure = hr;
        // Record counts this down on each match and fails when it reaches exactly 0. Later matches
        // take it below 0 and succeed again, and a starting value of 0 does not fail the first
        // match.
        m_failNth = nth;
    }
    // Records only element events (no characters); large documents stay cheap.
    void ElementsOnly() { m_elementsOnly = true; }
    const std::vector<std::string>& Events() const { return m_events; }
    size_t Starts() const { return m_starts; }

    STDMETHODIMP putDocumentLocator(ISAXLocator* locator) override
    {
        return Record(locator != nullptr ? "locator" : "locator null");
    }
    STDMETHODIMP startDocument() override { return Record("startDocument"); }
    STDMETHODIMP endDocument() override { return Record("endDocument"); }
    STDMETHODIMP startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override { return Record("prefix"); }
    STDMETHODIMP endPrefixMapping(const wchar_t*, int) override { return Record("endprefix"); }
    STDMETHODIMP startElement(const wchar_t*, int cchUri, const wchar_t* local, int cchLocal, const wchar_t* qName,
                              int cchQName, ISAXAttributes* attributes) override
    {
        // Counted before any return below, so Starts() is right in both modes and also when the
        // attributes cannot be read.
        ++m_starts;
        // Leaves before the attributes are touched. The line is a bare "start", so in this mode a
        // FailOn prefix cannot pick an element by name.
        if (m_elementsOnly) {
            return Record("start");
        }
        std::string line = "start " + Narrow(qName, cchQName) + " local=" + Narrow(local, cchLocal);
        // The reader is expected to report no namespace URI. A non-empty one marks the line, which
        // then no longer equals the text a test expects.
        if (cchUri != 0) {
            line += " uri!";
        }
        int count = 0;
        // This return bypasses Record: the event leaves no line, and the parse sees E_UNEXPECTED
        // instead of a failure set by FailOn.
        if (FAILED(attributes->getLength(&count))) {
            return E_UNEXPECTED;
        }
        for (int i = 0; i < count; ++i) {
            const wchar_t *uri, *localName, *name, *value;
            int cchAttrUri, cchAttrLocal, cchName, cchValue;
            if (FAILED(attributes->getName(i, &uri, &cchAttrUri, &localName, &cchAttrLocal, &name, &cchName)) ||
                FAILED(attributes->getValue(i, &value, &cchValue))) {
                return E_UNEXPECTED;
            }
            // Writes the qualified name, the local name in brackets, then the value: x:Key="b"
            // becomes " x:Key(Key)=b".
            line +=
                " " + Narrow(name, cchName) + "(" + Narrow(localName, cchAttrLocal) + ")=" + Narrow(value, cchValue);
        }
        // Indexes outside the list are refused, not read.
        const wchar_t* outside = nullptr;
        int cchOutside = 0;
        // count is the first index past the end and -1 lies just before the start; with no
        // attributes, count is 0. An accepted index does not fail the event but adds a suffix that
        // breaks the comparison with the expected line.
        if (attributes->getValue(count, &outside, &cchOutside) != E_INVALIDARG ||
            attributes->getValue(-1, &outside, &cchOutside) != E_INVALIDARG) {
            line += " [index outside the list accepted]";
        }
        return Record(line);
    }
    STDMETHODIMP endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t* qName, int cchQName) override
    {
        return Record(m_elementsOnly ? std::string("end") : "end " + Narrow(qName, cchQName));
    }
    STDMETHODIMP characters(const wchar_t* chars, int cch) override
    {
        // Text is dropped before Record, so a FailOn("chars", ...) cannot fire in this mode.
        if (m_elementsOnly) {
            return S_OK;
        }
        // One line per callback. A reader may split one run of text over several callbacks, so
        // tests with long text join these lines again.
        return Record("chars " + Narrow(chars, cch));
    }
    STDMETHODIMP ignorableWhitespace(const wchar_t*, int) override { return Record("whitespace"); }
    STDMETHODIMP processingInstruction(const wchar_t* target, int cchTarget, const wchar_t* data, int cchData) override
    {
        return Record("pi " + Narrow(target, cchTarget) + " " + Narrow(data, cchData));
    }
    STDMETHODIMP skippedEntity(const wchar_t* name, int cch) override { return Record("skipped " + Narrow(name, cch)); }

    // Wide text as UTF-8, so expectations read naturally.
    static std::string Narrow(const wchar_t* text, int length)
    {
        // Takes each wchar_t as a whole code point and does not join surrogate pairs. The length
        // alone sets the end, so the text needs no terminator, and a length of 0 gives an empty
        // string.
        std::string out;
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<char32_t>(text[i]);
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC3 0xA9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                // Three bytes carry 4 + 6 + 6 bits: U+20AC gives 0xE2 0x82 0xAC.
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 gives 0xF0 0x9F 0x98 0x80.
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }

private:
    RecordingHandler() = default;
    ~RecordingHandler() = default;

    HRESULT Record(const std::string& line)
    {
        // Stored before the failure is decided, so a failing event is still the last line in the
        // list.
        m_events.push_back(line);
        // rfind with position 0 can match only at the start of the line. The decrement stands last
        // in the && chain, so lines that do not match leave the count alone.
        if (!m_failPrefix.empty() && line.rfind(m_failPrefix, 0) == 0 && --m_failNth == 0) {
            return m_failure;
        }
        return S_OK;
    }

    std::vector<std::string> m_events;
    std::string m_failPrefix;
    HRESULT m_failure = S_OK;
    int m_failNth = 0;
    bool m_elementsOnly = false;
    size_t m_starts = 0;
};

}  // namespace qvtest
