// The DOM document on libxml2: loads a stream, answers XPath selections, and reads back as
// an IStream of its XML text.
#pragma once

#include <string>

#include "DomNode.h"

namespace qv::xml {

class DomDocument final
    : public DomNodeMethods<QvComObject<DomDocument, IXMLDOMDocument2, IXMLDOMNode, IStream, ISequentialStream>> {
public:
    static HRESULT Create(REFIID riid, void** ppv);

    // IXMLDOMDocument2
    STDMETHODIMP put_async(VARIANT_BOOL isAsync) override;
    STDMETHODIMP load(VARIANT source, VARIANT_BOOL* isSuccessful) override;
    STDMETHODIMP setProperty(BSTR name, VARIANT value) override;
    STDMETHODIMP save(VARIANT destination) override;

    // IStream over the document's text, made when first read after a load.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

private:
    DomDocument();
    ~DomDocument() = default;
    const DomContext& Context() const override { return m_context; }
    DomNodeRef Ref() const override;
    const std::string& Text();
    HRESULT SetSelectionNamespaces(const std::wstring_view declarations);

    DomContext m_context;
    VARIANT_BOOL m_async = VARIANT_TRUE;
    // The document's text for the IStream side; rebuilt after each load.
    std::string m_text;
    bool m_textValid = false;
    ULONGLONG m_position = 0;
};

}  // namespace qv::xml
