// The SAX reader's cost over expat's own: the same generated page parsed through the
// reader into a handler that does nothing, and by expat alone with no-op element handlers.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "qv/combase.h"
#include "qv/comptr.h"
#include "qv/msxml.h"

namespace {

// A fixed page of a few megabytes: Paths with geometry and brushes, and Glyphs with text,
// in the attribute-heavy shape real pages have.
const std::string& Page()
{
    // The lambda runs once, on the first call, and later calls share the string.
    static const std::string page = [] {
        std::string markup =
            "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">";
        // The size is tested only between canvases, so the page ends slightly above 4 MiB. The
        // running number makes each canvas's coordinates and image names differ.
        for (int i = 0; markup.size() < 4 * 1024 * 1024; ++i) {
            const std::string n = std::to_string(i);
            markup += "<Canvas RenderTransform=\"1,0,0,1," + n + ",12.5\">";
            // The remainder keeps the colour at six digits, from 100000 to 999998, so with the FF
            // prefix it stays a valid eight-digit value.
            markup += "<Path Data=\"M 10," + n + " L 200.25," + n + " 200.25,300.5 10,300.5 Z\" Fill=\"#FF" +
                      std::to_string(100000 + i % 899999) + "\" Stroke=\"#FF000000\" StrokeThickness=\"0.75\"/>";
            markup += "<Glyphs OriginX=\"96\" OriginY=\"" + n +
                      "\" FontRenderingEmSize=\"12\" FontUri=\"/Resources/Fonts/0A1B2C3D.odttf\" "
                      "UnicodeString=\"The quick brown fox jumps over the lazy dog " +
                      n + "\" Indices=\",54;,56;,55;,50\" Fill=\"#FF000000\"/>";
            markup += "<Path Data=\"F1 M 0,0 L 816,0 816,1056 0,1056 Z\"><Path.Fill><ImageBrush "
                      "ImageSource=\"/Resources/Images/" +
                      n +
                      ".jpg\" Viewbox=\"0,0,4000,3000\" ViewboxUnits=\"Absolute\" "
                      "Viewport=\"0,0,816,1056\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
            markup += "</Canvas>";
        }
        return markup + "</FixedPage>";
    }();
    return page;
}

// Reads the page from memory, as a part stream would deliver it.
class MemoryStream final : public ISequentialStream {
public:
    // Keeps a reference and not a copy, so the string must outlive the stream.
    explicit MemoryStream(const std::string& bytes) : m_bytes(bytes) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *ppv = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Reaching zero deletes nothing, because the stream lives on the caller's stack; the count
    // only provides the return values.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // Cut to what is left, so at the end count is 0 and Read keeps returning S_FALSE with no
        // bytes. With 100 bytes left and cb = 64, one call gives 64 with S_OK and the next 36 with
        // S_FALSE.
        const size_t count = std::min<size_t>(cb, m_bytes.size() - m_position);
        std::memcpy(pv, m_bytes.data() + m_position, count);
        m_position += count;
        *pcbRead = static_cast<ULONG>(count);
        return count < cb ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

private:
    const std::string& m_bytes;
    size_t m_position = 0;
    std::atomic<ULONG> m_refs{1};
};

// Each callback returns S_OK so that parsing goes on, which leaves the reader's own work and the
// calls themselves as the cost. It is left open to derivation so that a handler can override just
// the callbacks it needs.
class NoOpHandler : public ISAXContentHandler {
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
    // Fixed values instead of a count: the handler is a local variable that the benchmark keeps
    // alive until the reader is released, so no reference may ever delete it. QueryInterface can
    // therefore hand out a pointer without calling AddRef.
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

// Reads every attribute of every element, as the markup handlers do.
class AttributeReadingHandler final : public NoOpHandler {
public:
    STDMETHODIMP startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                              ISAXAttributes* attributes) override
    {
        int count = 0;
        attributes->getLength(&count);
        for (int i = 0; i < count; ++i) {
            const wchar_t *uri, *local, *name, *value;
            int cchUri, cchLocal, cchName, cchValue;
            attributes->getName(i, &uri, &cchUri, &local, &cchLocal, &name, &cchName);
            attributes->getValue(i, &value, &cchValue);
            // Keeps the compiler from treating the fetched value as unused.
            benchmark::DoNotOptimize(value);
        }
        return S_OK;
    }
};

// A page with one Path whose Data attribute is state.range(0) MiB long: the time per byte
// must not grow with the attribute's length.
const std::string& LongAttributePage(std::int64_t mebibytes)
{
    // One page is kept at a time. Asking for another size rewrites the same string, so a reference
    // from an earlier call then shows the new page. The starting value of -1 matches no size asked
    // for, which forces the first build.
    static std::string page;
    static std::int64_t made = -1;
    if (made != mebibytes) {
        const std::string segment = " L 1,1 L 2,2";
        page = "<FixedPage><Path Data=\"M 0,0";
        // The shift turns MiB into bytes, 4 << 20 being 4,194,304, and binds tighter than the
        // comparison. Segments are 12 bytes long, so the overshoot before the closing markup stays
        // below 12 bytes.
        while (page.size() < static_cast<std::size_t>(mebibytes) << 20) {
            page += segment;
        }
        page += "\"/></FixedPage>";
        made = mebibytes;
    }
    return page;
}

void LongAttribute(benchmark::State& state)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ISAXXMLReader> reader;
    if (FAILED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reader.put_void()))) {
        state.SkipWithError("no SAX reader");
        return;
    }
    NoOpHandler handler;
    reader->putContentHandler(&handler);
    // Fetched before the loop, so building the page is not timed.
    const std::string& page = LongAttributePage(state.range(0));
    for (auto _ : state) {
        // Made anew for each pass because reading only moves the position forward and the class
        // has no way to rewind.
        MemoryStream stream(page);
        VARIANT source{};
        source.vt = VT_UNKNOWN;
        // The variant borrows the stream without adding a reference and is never cleared, so
        // nothing has to be released for it.
        source.punkVal = &stream;
        if (reader->parse(source) != S_OK) {
            state.SkipWithError("parse failed");
            // SkipWithError only marks the run as failed; leaving the loop is up to the benchmark.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    // Released by hand because the smart pointer's destructor would run only after CoUninitialize.
    // It also lets go of the reader while the handler, declared later and so destroyed earlier,
    // still exists.
    reader = nullptr;
    CoUninitialize();
}

// The same loop for each handler type, so the difference between two instantiations is the cost of
// what their callbacks do.
template <class Handler>
void ParseWithReader(benchmark::State& state)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ISAXXMLReader> reader;
    if (FAILED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, reader.put_void()))) {
        state.SkipWithError("no SAX reader");
        return;
    }
    Handler handler;
    reader->putContentHandler(&handler);
    for (auto _ : state) {
        MemoryStream stream(Page());
        VARIANT source{};
        source.vt = VT_UNKNOWN;
        source.punkVal = &stream;
        if (reader->parse(source) != S_OK) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
    reader = nullptr;
    CoUninitialize();
}

// Setting empty handlers rather than none means expat still prepares names and attributes and
// makes the calls, so the baseline includes that work.
void XMLCALL NoOpStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoOpEnd(void*, const XML_Char*) {}

void ExpatAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // A parser that has finished a document does not accept another without a reset, so each
        // pass creates its own, and that cost is timed.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, &NoOpStart, &NoOpEnd);
        // The page goes in as one block, and XML_TRUE marks it as the last.
        if (XML_Parse(parser, Page().data(), static_cast<int>(Page().size()), XML_TRUE) != XML_STATUS_OK) {
            state.SkipWithError("parse failed");
        }
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
}

// Expat fed in the reader's chunk size, to show what chunking itself costs.
void ExpatChunked(benchmark::State& state)
{
    constexpr size_t kChunk = 64 * 1024;
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, &NoOpStart, &NoOpEnd);
        // The loop has no condition of its own: it ends after a call with zero bytes, which tells
        // expat that the document is complete. A page slightly over 4 MiB takes 64 full chunks,
        // one partial chunk and the empty one, 66 calls in all.
        for (size_t at = 0;;) {
            const size_t count = std::min(kChunk, Page().size() - at);
            // Copies straight into expat's own buffer. The buffer has to be requested again before
            // each XML_ParseBuffer, since parsing may move it.
            std::memcpy(XML_GetBuffer(parser, static_cast<int>(kChunk)), Page().data() + at, count);
            at += count;
            if (XML_ParseBuffer(parser, static_cast<int>(count), count == 0) != XML_STATUS_OK) {
                state.SkipWithError("parse failed");
                break;
            }
            if (count == 0) {
                break;
            }
        }
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
}

BENCHMARK(ExpatAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpatChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseWithReader<NoOpHandler>)->Name("SaxReader/NoOpHandler")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseWithReader<AttributeReadingHandler>)
    ->Name("SaxReader/AttributeReadingHandler")
    ->Unit(benchmark::kMillisecond);
// The arguments are attribute lengths in MiB, each four times the one before. If the time per byte
// is constant, the reported bytes per second stay level across the three.
BENCHMARK(LongAttribute)->Name("SaxReader/LongAttributeMiB")->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
