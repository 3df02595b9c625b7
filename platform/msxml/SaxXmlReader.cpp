/*
 * Takes a content handler and a source through COM and runs each parse in a fresh SaxParseSession.
 * The handler must be set before parse, which otherwise returns E_UNEXPECTED; a source without a
 * stream is refused first, with E_INVALIDARG.
 */
#include "SaxXmlReader.h"

#include <string_view>

#include "SaxParseSession.h"
#include "XmlSource.h"
#include "qv/result.h"

namespace qv::xml {

HRESULT SaxXmlReader::Create(REFIID riid, void** ppv)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    ComPtr<SaxXmlReader> reader;
    reader.Attach(new SaxXmlReader());
    return reader->QueryInterface(riid, ppv);
}
QV_CATCH_RETURN()

STDMETHODIMP SaxXmlReader::getContentHandler(ISAXContentHandler** handler)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, handler);
    *handler = nullptr;
    return m_handler.CopyTo(handler);
}
QV_CATCH_RETURN()

STDMETHODIMP SaxXmlReader::putFeature(const wchar_t* name, VARIANT_BOOL value)
{
    QV_RETURN_HR_IF_NULL(E_POINTER, name);
    if (std::wstring_view(name) != L"prohibit-dtd") {
        return E_INVALIDARG;
    }
    // The session refuses every document type, so prohibiting them is already true and allowing
    // them is not implemented.
    return value == VARIANT_TRUE ? S_OK : E_NOTIMPL;
}

STDMETHODIMP SaxXmlReader::putContentHandler(ISAXContentHandler* handler)
try {
    m_handler = handler;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP SaxXmlReader::parse(VARIANT source)
try {
    ComPtr<ISequentialStream> stream = SourceStream(source);
    if (!stream) {
        return E_INVALIDARG;
    }
    if (!m_handler) {
        return E_UNEXPECTED;
    }
    // Keep the handler alive even if an event replaces it.
    ComPtr<ISAXContentHandler> handler = m_handler;
    // The session holds a raw handler pointer, so the local reference above has to outlive it.
    SaxParseSession session(handler.Get());
    return session.Run(stream.Get());
}
QV_CATCH_RETURN()

}  // namespace qv::xml
