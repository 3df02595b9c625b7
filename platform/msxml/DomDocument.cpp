/*
 * Implements a COM document that is also a read-only stream of its own XML text. Loading parses a
 * source stream into a new tree and drops the text made from the old one. Saving, reading, seeking
 * from the end and asking for the size all go through one cached text, written from the tree when
 * first needed. Reading and seeking share one position, which saving leaves alone. Selection
 * namespaces are set apart from the content and outlive a load.
 */
#include "DomDocument.h"

#include <algorithm>
#include <cstring>

#include "XmlSource.h"
#include "XmlText.h"
#include "qv/result.h"

namespace qv::xml {

// Starts with an empty tree and an empty namespace list, so the node and stream methods have
// something to work on before any load.
DomDocument::DomDocument()
{
    m_context.tree = std::make_shared<DomTree>();
    m_context.namespaces = std::make_shared<SelectionNamespaces>();
}

// Attach takes over the reference the new object is born with, and QueryInterface adds the
// caller's. If the interface is refused, the local pointer holds the last reference and the object
// goes with it.
HRESULT DomDocument::Create(REFIID riid, void** ppv)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    ComPtr<IXMLDOMDocument2> document;
    document.Attach(new DomDocument());
    return document->QueryInterface(riid, ppv);
}
QV_CATCH_RETURN()

DomNodeRef DomDocument::Ref() const
{
    DomNodeRef ref;
    // An xmlDoc begins with the same fields as an xmlNode, up to the doc pointer, so it can stand
    // as a node for its type and links; fields after those must not be read through this pointer.
    ref.node = reinterpret_cast<xmlNodePtr>(m_context.tree->doc);
    return ref;
}

STDMETHODIMP DomDocument::put_async(VARIANT_BOOL isAsync)
try {
    m_async = isAsync;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomDocument::load(VARIANT source, VARIANT_BOOL* isSuccessful)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, isSuccessful);
    *isSuccessful = VARIANT_FALSE;
    // Only streams: a file name or address would mean fetching, which this never does.
    ComPtr<ISequentialStream> stream = SourceStream(source);
    // Refused before anything is replaced: the old tree, text and position stay.
    if (!stream) {
        return E_INVALIDARG;
    }
    std::shared_ptr<DomTree> tree;
    // Markup that is malformed, too large or too deep gives S_FALSE, which counts as success to
    // FAILED() but leaves the tree null. Hence the comparisons with S_OK here and below.
    const HRESULT hr = LoadDomTree(stream.Get(), tree);
    // Whatever happens the old content is gone, as after any load.
    m_context.tree = hr == S_OK ? std::move(tree) : std::make_shared<DomTree>();
    // Text and position belong to the old tree; kept, they would let Read go on with the previous
    // document.
    m_text.clear();
    m_textValid = false;
    m_position = 0;
    if (hr == S_OK) {
        *isSuccessful = VARIANT_TRUE;
    }
    return hr;
}
QV_CATCH_RETURN()

HRESULT DomDocument::SetSelectionNamespaces(std::wstring_view declarations)
{
    std::string text;
    if (!ToUtf8(declarations, text)) {
        return E_INVALIDARG;
    }
    // xmlns:prefix='uri' (or "uri"), separated by white space; a default declaration has
    // no meaning in XPath 1.0 and is accepted but ignored.
    SelectionNamespaces parsed;
    // The list is built aside and swapped in after the whole string has parsed, so an error in the
    // last declaration leaves the old list in force. An empty string clears it.
    size_t at = 0;
    const auto skipSpace = [&] {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) {
            ++at;
        }
    };
    for (skipSpace(); at < text.size(); skipSpace()) {
        if (text.compare(at, 5, "xmlns") != 0) {
            return E_INVALIDARG;
        }
        // For xmlns:psf='u' this moves to the colon at 5; the equals sign is at 9, the prefix is
        // psf, the closing quote is at 12 and the next round starts at 13.
        at += 5;
        std::string prefix;
        if (at < text.size() && text[at] == ':') {
            const size_t end = text.find('=', at);
            if (end == std::string::npos) {
                return E_INVALIDARG;
            }
            prefix = text.substr(at + 1, end - at - 1);
            if (prefix.empty()) {
                return E_INVALIDARG;
            }
            at = end;
        }
        if (at + 1 >= text.size() || text[at] != '=' || (text[at + 1] != '\'' && text[at + 1] != '"')) {
            return E_INVALIDARG;
        }
        // Only the same quote closes the value, so the other kind may appear inside it.
        const char quote = text[at + 1];
        const size_t close = text.find(quote, at + 2);
        if (close == std::string::npos) {
            return E_INVALIDARG;
        }
        if (!prefix.empty()) {
            parsed.emplace_back(prefix, text.substr(at + 2, close - at - 2));
        }
        at = close + 1;
    }
    *m_context.namespaces = std::move(parsed);
    return S_OK;
}

STDMETHODIMP DomDocument::setProperty(BSTR name, VARIANT value)
try {
    // The type is checked first because bstrVal is one member of a union.
    if (value.vt != VT_BSTR) {
        return E_INVALIDARG;
    }
    const std::wstring_view property = ParameterText(name);
    const std::wstring_view text = ParameterText(value.bstrVal);
    if (property == L"SelectionLanguage") {
        return text == L"XPath" ? S_OK : E_INVALIDARG;
    }
    if (property == L"SelectionNamespaces") {
        return SetSelectionNamespaces(text);
    }
    return E_INVALIDARG;
}
QV_CATCH_RETURN()

const std::string& DomDocument::Text()
{
    if (!m_textValid) {
        m_text = WriteDomTree(*m_context.tree);
        // Set after the text is written, so an exception leaves the cache invalid and the next
        // call tries again.
        m_textValid = true;
    }
    return m_text;
}

STDMETHODIMP DomDocument::save(VARIANT destination)
try {
    if (destination.vt != VT_UNKNOWN || destination.punkVal == nullptr) {
        return E_INVALIDARG;
    }
    ComPtr<ISequentialStream> target;
    QV_RETURN_IF_FAILED(destination.punkVal->QueryInterface(IID_ISequentialStream, target.put_void()));
    const std::string& text = Text();
    size_t done = 0;
    while (done < text.size()) {
        // At most 1 MiB a call: 2.5 MiB goes out as 1, 1 and 0.5 when the target takes all it is
        // offered. A shorter write just continues from where it stopped.
        const auto chunk = static_cast<ULONG>(std::min<size_t>(text.size() - done, 1u << 20));
        ULONG written = 0;
        QV_RETURN_IF_FAILED(target->Write(text.data() + done, chunk, &written));
        // Success with nothing written would otherwise repeat forever.
        if (written == 0) {
            return STG_E_WRITEFAULT;
        }
        done += written;
    }
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomDocument::Read(void* pv, ULONG cb, ULONG* pcbRead)
try {
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    QV_RETURN_HR_IF_NULL(E_POINTER, pv);
    const std::string& text = Text();
    // Seek may leave the position past the end, where the unsigned subtraction would wrap to a
    // huge count.
    const ULONGLONG left = m_position < text.size() ? text.size() - m_position : 0;
    const auto count = static_cast<ULONG>(std::min<ULONGLONG>(left, cb));
    std::memcpy(pv, text.data() + m_position, count);
    m_position += count;
    if (pcbRead != nullptr) {
        *pcbRead = count;
    }
    // With 10 bytes of text, position 7 and 8 asked for, 3 are copied and S_FALSE marks the short
    // read.
    return count < cb ? S_FALSE : S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomDocument::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
try {
    LONGLONG base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(Text().size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // Refuses a target before the start: from 10, a move of -10 lands on 0 and -11 fails, with the
    // position unchanged.
    if (dlibMove.QuadPart < -base) {
        return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<ULONGLONG>(base + dlibMove.QuadPart);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP DomDocument::Stat(STATSTG* pstatstg, DWORD)
try {
    QV_RETURN_HR_IF_NULL(E_POINTER, pstatstg);
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    // Writes the text if no one has read it yet, so asking for the size can cost a full
    // serialisation.
    pstatstg->cbSize.QuadPart = Text().size();
    return S_OK;
}
QV_CATCH_RETURN()

// The text is a view of the document; changing it through the stream is not offered.
STDMETHODIMP DomDocument::Write(const void*, ULONG, ULONG*)
try {
    return STG_E_INVALIDFUNCTION;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::SetSize(ULARGE_INTEGER)
try {
    return E_NOTIMPL;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
try {
    return E_NOTIMPL;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::Commit(DWORD)
try {
    // Writes are refused, so there is never anything pending to commit.
    return S_OK;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::Revert()
try {
    return E_NOTIMPL;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
try {
    return E_NOTIMPL;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
try {
    return E_NOTIMPL;
}
QV_CATCH_RETURN()
STDMETHODIMP DomDocument::Clone(IStream** ppstm)
try {
    // Cleared so that a caller who ignores the result does not release a stray pointer.
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return E_NOTIMPL;
}
QV_CATCH_RETURN()

}  // namespace qv::xml
