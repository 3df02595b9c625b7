// One parse of the SAX reader: expat's callbacks turned into content handler events.
#pragma once

#include <cstdint>

#include <expat.h>

#include "SaxAttributes.h"
#include "WideBuffer.h"
#include "qv/comptr.h"
#include "qv/msxml.h"

namespace qv::xml {

class SaxLocator;

class SaxParseSession {
public:
    explicit SaxParseSession(ISAXContentHandler* handler);
    ~SaxParseSession();
    SaxParseSession(const SaxParseSession&) = delete;
    SaxParseSession& operator=(const SaxParseSession&) = delete;

    // Reads the stream to its end in chunks and feeds the parser; the parse's result.
    HRESULT Run(ISequentialStream* stream);

private:
    static void XMLCALL OnStartElement(void* self, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL OnEndElement(void* self, const XML_Char* name);
    static void XMLCALL OnCharacters(void* self, const XML_Char* text, int length);
    static void XMLCALL OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
    static void XMLCALL OnDoctype(void* self, const XML_Char* name, const XML_Char* systemId, const XML_Char* publicId,
                                  int hasInternalSubset);
    static void XMLCALL OnEntityDeclaration(void* self, const XML_Char* name, int isParameter, const XML_Char* value,
                                            int valueLength, const XML_Char* base, const XML_Char* systemId,
                                            const XML_Char* publicId, const XML_Char* notation);

    // Ends the parse with this result; no event follows.
    void Stop(HRESULT failure) noexcept;
    bool Stopped() const noexcept { return FAILED(m_failure); }
    // Runs one handler event, stopping the parse when it fails or throws.
    template <class Event>
    void Deliver(Event&& event) noexcept;
    void SetName(const XML_Char* qName);

    ISAXContentHandler* m_handler;
    XML_Parser m_parser;
    ComPtr<SaxAttributes> m_attributes;
    ComPtr<SaxLocator> m_locator;
    HRESULT m_failure = S_OK;
    ULONG m_depth = 0;
    // Events delivered so far: a chunk that adds none is still inside one token.
    std::uint64_t m_events = 0;
    ULONG m_depthLimit;
    // The current element's qualified name and where its local part starts.
    WideBuffer m_name;
    size_t m_local = 0;
    WideBuffer m_text;
    WideBuffer m_data;
};

}  // namespace qv::xml
