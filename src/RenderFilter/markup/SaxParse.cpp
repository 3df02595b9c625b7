#include "RenderFilter/markup/SaxParse.h"

#include "io/SequentialReadStream.h"
#include "qv/combase.h"
#include "qv/comptr.h"

namespace quilvane {

std::wstring SaxName(const wchar_t* text, int length)
{
    if (text == nullptr || length <= 0) {
        return {};
    }
    return std::wstring(text, static_cast<std::size_t>(length));
}

HRESULT ParseMarkup(IPrintReadStream* stream, ISAXContentHandler* handler)
{
    if (stream == nullptr || handler == nullptr) {
        return E_POINTER;
    }
    ComPtr<ISAXXMLReader> reader;
    HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reader.put_void());
    if (hr != S_OK || !reader) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Page markup never has a document type declaration; refusing them keeps entity expansion
    // out. A reader that does not know the feature is used as it is.
    (void)reader->putFeature(L"prohibit-dtd", VARIANT_TRUE);
    hr = reader->putContentHandler(handler);
    if (hr != S_OK) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ComPtr<ISequentialStream> source;
    source.Attach(new SequentialReadStream(stream));
    VARIANT input;
    VariantInit(&input);
    input.vt = VT_UNKNOWN;
    input.punkVal = source.Get();
    hr = reader->parse(input);
    // The variant only borrowed the adapter; the reader has let go of the handler's events.
    reader->putContentHandler(nullptr);
    return hr;
}

}  // namespace quilvane
