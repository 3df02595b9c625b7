// The page rewrite: a fixed page, with an image and a resource dictionary part beside it,
// through ResolutionSaxConverter with a converter that acts on every image. The input is
// the page markup, then optionally a NUL byte and the dictionary part's markup. A page the
// converter writes must be well-formed whatever came in.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "MarkupFakes.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"
#include "RenderFilter/markup/SaxParse.h"

namespace {

// Takes every event and keeps nothing: only whether the markup parses matters.
class IgnoringHandler final : public ISAXContentHandler {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
            *ppv = static_cast<ISAXContentHandler*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
    STDMETHODIMP startDocument() override { return S_OK; }
    STDMETHODIMP endDocument() override { return S_OK; }
    STDMETHODIMP startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP endPrefixMapping(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int, ISAXAttributes*) override
    {
        return S_OK;
    }
    STDMETHODIMP endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP characters(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP ignorableWhitespace(const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP processingInstruction(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    STDMETHODIMP skippedEntity(const wchar_t*, int) override { return S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qvfuzz::InitializeOnce();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string page = input.substr(0, split);
    const std::string dictionary = split == std::string::npos ? std::string() : input.substr(split + 1);

    markuptest::Job job;
    job.factory.reduce = true;
    job.factory.smooth = true;
    ComPtr<markuptest::FakePage> source = job.AddPage(L"/Documents/1/Pages/1.fpage", page);
    source->AddPart(markuptest::PartKind::Image, L"/Resources/a.png", "png");
    source->AddPart(markuptest::PartKind::Image, L"../Images/b.jpg", "jpeg");
    source->AddPart(markuptest::PartKind::ResourceDictionary, L"/Resources/d.dict", dictionary);

    quilvane::ResolutionSaxConverter converter(source.Get(), markuptest::AnySettings(), &job.consumer, &job.cache,
                                               &job.factory);
    ComPtr<IFixedPage> converted;
    if (converter.Convert(converted.put(), SysAllocString(L"XPS")) && !job.consumer.pages.empty()) {
        ComPtr<markuptest::FakeReadStream> written;
        written.Attach(new markuptest::FakeReadStream(job.consumer.pages.back()->writer->bytes));
        IgnoringHandler handler;
        if (quilvane::ParseMarkup(written.Get(), &handler) != S_OK) {
            std::abort();
        }
    }
    return 0;
}
