// The SAX reader on expat: page and dictionary markup as events, read in chunks.
#pragma once

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/msxml.h"
#include "qv/result.h"

namespace qv::xml {

class SaxXmlReader final : public QvComObject<SaxXmlReader, ISAXXMLReader> {
public:
    static HRESULT Create(REFIID riid, void** ppv);

    STDMETHODIMP getContentHandler(ISAXContentHandler** handler) override;
    STDMETHODIMP putContentHandler(ISAXContentHandler* handler) override;
    STDMETHODIMP putFeature(const wchar_t* name, VARIANT_BOOL value) override;
    STDMETHODIMP parse(VARIANT source) override;

private:
    SaxXmlReader() = default;
    ~SaxXmlReader() = default;

    ComPtr<ISAXContentHandler> m_handler;
};

}  // namespace qv::xml
