/*
 * Runs one expat parse and hands its callbacks to a content handler as wide text. Run reads stream
 * chunks into expat's own buffer, expat calls the static On functions with the session as user
 * data, and Deliver passes their events on. m_failure is the shared stop flag: once it holds a
 * failure, Deliver drops events, the read loop ends and Run returns it. The names and text given
 * to the handler sit in buffers that later events overwrite, so the session keeps them unchanged
 * just for the call.
 */
#include "SaxParseSession.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "XmlSource.h"
#include "qv/result.h"

namespace qv::xml {

// Where the parse is; outlives nothing it points at, since the session detaches it.
class SaxLocator final : public QvComObject<SaxLocator, ISAXLocator> {
public:
    explicit SaxLocator(XML_Parser parser) : m_parser(parser) {}
    void Detach() noexcept { m_parser = nullptr; }

    // Expat counts columns from 0, so one is added here; it already counts lines from 1, so
    // getLineNumber passes them on unchanged. After Detach both answer 0.
    STDMETHODIMP getColumnNumber(int* column) override
    try {
        QV_RETURN_HR_IF_NULL(E_POINTER, column);
        *column = m_parser == nullptr ? 0 : static_cast<int>(XML_GetCurrentColumnNumber(m_parser)) + 1;
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP getLineNumber(int* line) override
    try {
        QV_RETURN_HR_IF_NULL(E_POINTER, line);
        *line = m_parser == nullptr ? 0 : static_cast<int>(XML_GetCurrentLineNumber(m_parser));
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP getPublicId(const wchar_t** publicId) override
    try {
        QV_RETURN_HR_IF_NULL(E_POINTER, publicId);
        *publicId = L"";
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP getSystemId(const wchar_t** systemId) override
    try {
        QV_RETURN_HR_IF_NULL(E_POINTER, systemId);
        *systemId = L"";
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    ~SaxLocator() = default;
    XML_Parser m_parser;
};

namespace {

SaxParseSession* Session(void* self) { return static_cast<SaxParseSession*>(self); }

}  // namespace

SaxParseSession::SaxParseSession(ISAXContentHandler* handler)
    : m_handler(handler), m_parser(XML_ParserCreate(nullptr)), m_depthLimit(QvGetXmlDepthLimit())
{
    if (m_parser == nullptr) {
        throw std::bad_alloc();
    }
    m_attributes.Attach(new SaxAttributes());
    m_locator.Attach(new SaxLocator(m_parser));
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &OnStartElement, &OnEndElement);
    XML_SetCharacterDataHandler(m_parser, &OnCharacters);
    XML_SetProcessingInstructionHandler(m_parser, &OnProcessingInstruction);
    XML_SetStartDoctypeDeclHandler(m_parser, &OnDoctype);
    XML_SetEntityDeclHandler(m_parser, &OnEntityDeclaration);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

SaxParseSession::~SaxParseSession()
{
    // A handler may hold the locator longer than the session. Its parser pointer has to be cleared
    // before the parser is freed, or a late position query would read freed memory.
    m_locator->Detach();
    XML_ParserFree(m_parser);
}

HRESULT SaxParseSession::Run(ISequentialStream* stream)
{
    Deliver([&] { return m_handler->putDocumentLocator(m_locator.Get()); });
    Deliver([&] { return m_handler->startDocument(); });
    ULONG chunk = kFirstChunkBytes;
    while (!Stopped()) {
        // The stream is read straight into expat's buffer, so the bytes are not copied a second
        // time.
        void* buffer = XML_GetBuffer(m_parser, static_cast<int>(chunk));
        if (buffer == nullptr) {
            return E_OUTOFMEMORY;
        }
        ULONG read = 0;
        QV_RETURN_IF_FAILED(ReadFully(stream, buffer, chunk, &read));
        // ReadFully returns fewer bytes than asked at the end of the stream, but a short chunk is
        // still not the last: the round that reads 0 bytes closes the parse. A document of 102400
        // bytes goes in as 65536, 36864 and 0.
        const bool last = read == 0;
        const std::uint64_t eventsBefore = m_events;
        if (XML_ParseBuffer(m_parser, static_cast<int>(read), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // Expat also reports an error when a callback stopped it, so the stop's own result
            // comes first and the markup is blamed only without one.
            return Stopped() ? m_failure : QV_E_XML_NOT_WELL_FORMED;
        }
        chunk = NextChunkBytes(chunk, m_events != eventsBefore);
        if (last) {
            Deliver([&] { return m_handler->endDocument(); });
            break;
        }
    }
    return Stopped() ? m_failure : S_OK;
}

void SaxParseSession::Stop(HRESULT failure) noexcept
{
    // The first failure wins, and later ones leave it alone. The value must be a failure code,
    // since Stopped tests nothing else; XML_FALSE makes the stop final rather than a pause.
    if (!Stopped()) {
        m_failure = failure;
        XML_StopParser(m_parser, XML_FALSE);
    }
}

template <class Event>
void SaxParseSession::Deliver(Event&& event) noexcept
{
    // Expat may still call back after a stop (the end of an empty element, the rest of a
    // text run); those calls must not reach the handler.
    if (Stopped()) {
        return;
    }
    ++m_events;
    HRESULT hr;
    // Expat is C code that called us, so an exception must not unwind through it; it becomes a
    // failure code here.
    try {
        hr = event();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        Stop(hr);
    }
}

void SaxParseSession::SetName(const XML_Char* qName)
{
    m_name.Clear();
    m_name.AppendTerminated(qName, std::strlen(qName));
    const wchar_t* text = m_name.Data();
    const size_t length = m_name.Size() - 1;
    // The local part starts after the last colon: "a:b" gives 2, and a name without a colon gives
    // 0, the whole name.
    m_local = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == L':') {
            m_local = i + 1;
        }
    }
}

void XMLCALL SaxParseSession::OnStartElement(void* self, const XML_Char* name, const XML_Char** attributes)
{
    SaxParseSession& s = *Session(self);
    if (s.Stopped()) {
        return;
    }
    // The root is level 1, so a limit of 10000 lets 10000 nested elements through and stops at the
    // next one, before the handler hears of it.
    if (++s.m_depth > s.m_depthLimit) {
        s.Stop(QV_E_XML_TOO_DEEP);
        return;
    }
    s.Deliver([&] {
        s.SetName(name);
        s.m_attributes->Assign(attributes);
        const wchar_t* text = s.m_name.Data();
        const auto length = static_cast<int>(s.m_name.Size() - 1);
        return s.m_handler->startElement(L"", 0, text + s.m_local, length - static_cast<int>(s.m_local), text, length,
                                         s.m_attributes.Get());
    });
    // Expat's attribute texts end with the event; a handler that kept the list sees it empty.
    s.m_attributes->Assign(nullptr);
}

void XMLCALL SaxParseSession::OnEndElement(void* self, const XML_Char* name)
{
    SaxParseSession& s = *Session(self);
    --s.m_depth;
    s.Deliver([&] {
        s.SetName(name);
        const wchar_t* text = s.m_name.Data();
        const auto length = static_cast<int>(s.m_name.Size() - 1);
        return s.m_handler->endElement(L"", 0, text + s.m_local, length - static_cast<int>(s.m_local), text, length);
    });
}

void XMLCALL SaxParseSession::OnCharacters(void* self, const XML_Char* text, int length)
{
    SaxParseSession& s = *Session(self);
    s.Deliver([&] {
        // Expat's text has no terminator, so its length is what bounds the copy. One run of text
        // can arrive in several calls, each becoming its own characters event.
        s.m_text.Clear();
        s.m_text.AppendTerminated(text, static_cast<size_t>(length));
        return s.m_handler->characters(s.m_text.Data(), static_cast<int>(s.m_text.Size() - 1));
    });
}

void XMLCALL SaxParseSession::OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data)
{
    SaxParseSession& s = *Session(self);
    s.Deliver([&] {
        const char* content = data == nullptr ? "" : data;
        s.m_text.Clear();
        s.m_text.AppendTerminated(target, std::strlen(target));
        // Target and data need separate buffers because the handler gets both pointers in one
        // call, and growing a shared buffer could move the first text.
        s.m_data.Clear();
        s.m_data.AppendTerminated(content, std::strlen(content));
        return s.m_handler->processingInstruction(s.m_text.Data(), static_cast<int>(s.m_text.Size() - 1),
                                                  s.m_data.Data(), static_cast<int>(s.m_data.Size() - 1));
    });
}

void XMLCALL SaxParseSession::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    // Markup never needs a document type; refusing it here keeps every entity declaration
    // (and with it expansion and external fetches) out.
    Session(self)->Stop(QV_E_XML_DTD_REFUSED);
}

void XMLCALL SaxParseSession::OnEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int,
                                                  const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    Session(self)->Stop(QV_E_XML_DTD_REFUSED);
}

}  // namespace qv::xml
