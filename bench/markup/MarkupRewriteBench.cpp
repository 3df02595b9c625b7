// Rewriting a large image-free page into memory, against the SAX reader parsing the same page
// into a handler that does nothing. The rewrite should keep at least half the parse's pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <streambuf>
#include <string>

#include "RenderFilter/markup/ResolutionSaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"
#include "qv/combase.h"

namespace {

// About 4 MB of paths and glyphs, nested in canvases as real pages are.
std::string MakePage()
{
    std::string page =
        R"(<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056" xml:lang="en-us">)";
    // The size is checked between canvases, so the page passes 4 MiB by less than one canvas. The
    // horizontal offset repeats after 50 canvases: canvas 53 is moved by 3 again.
    for (int canvas = 0; page.size() < (4u << 20); ++canvas) {
        page += R"(<Canvas RenderTransform="1,0,0,1,)" + std::to_string(canvas % 50) + R"(,10">)";
        for (int i = 0; i < 40; ++i) {
            page +=
                R"(<Path Data="M 10.5,20.25 L 110.75,20.25 L 110.75,80 C 90,95 40,95 10.5,80 Z" Fill="#FF336699" Stroke="#FF000000" StrokeThickness="0.75"/>)";
            page +=
                R"(<Glyphs OriginX="96" OriginY=")" + std::to_string(100 + i) +
                R"(" FontRenderingEmSize="12" FontUri="/Resources/Fonts/ABCDEF.odttf" Fill="#FF000000" UnicodeString="The quick brown fox &amp; the lazy dog" Indices=",55;,50;,48;,30"/>)";
        }
        page += "</Canvas>";
    }
    return page + "</FixedPage>";
}

// Builds the page on the first call and returns the same string afterwards. It lives until the
// process ends, which lets a stream keep a mere reference to it.
const std::string& Page()
{
    static const std::string page = MakePage();
    return page;
}

// A counted stream over bytes it does not own. It starts with one reference, held by its creator,
// and the private destructor rules out stack objects and an outside delete, so Release is what
// frees it.
class MemoryReadStream final : public IPrintReadStream {
public:
    explicit MemoryReadStream(const std::string& bytes) : m_bytes(bytes) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --m_ref;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    STDMETHODIMP Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        // A request past the end is cut to what remains: with 10 bytes left, a request for 4096
        // copies 10 and reports the end in the same call. Further calls return S_OK with 0 bytes
        // and the end flag set.
        const std::size_t count = std::min<std::size_t>(requested, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        *read = static_cast<ULONG>(count);
        *endOfFile = m_position == m_bytes.size();
        return S_OK;
    }

private:
    ~MemoryReadStream() = default;
    std::atomic<ULONG> m_ref{1};
    const std::string& m_bytes;
    std::size_t m_position = 0;
};

// Answers S_OK to each SAX callback, so none of them stops the parse and nearly all the time
// measured is the reader's own.
class NullHandler final : public ISAXContentHandler {
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts: the handler lives on the benchmark's stack and must not delete itself when a
    // reference is released.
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

// Appends everything to one string, as a part spooled to memory would.
class MemorySink final : public std::streambuf {
public:
    std::string bytes;

protected:
    // Reporting less than count would make the ostream set its badbit, so the whole block is taken
    // at once.
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        bytes.append(data, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            bytes += traits_type::to_char_type(c);
        }
        return c;
    }
};

void ParseIntoNullHandler(benchmark::State& state)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    NullHandler handler;
    for (auto _ : state) {
        // Seek is refused, so a stream cannot be rewound and each iteration needs a fresh one.
        auto* stream = new MemoryReadStream(Page());
        if (quilvane::ParseMarkup(stream, &handler) != S_OK) {
            state.SkipWithError("parse failed");
        }
        stream->Release();
    }
    // Counts the bytes of the source page, here and in the rewrite, so the two rates compare
    // directly even if the rewritten page differs in length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
    CoUninitialize();
}
BENCHMARK(ParseIntoNullHandler)->Unit(benchmark::kMillisecond);

void RewriteIntoMemory(benchmark::State& state)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (auto _ : state) {
        MemorySink sink;
        // Room for a quarter more than the input, about 5 MB for a 4 MB page; up to that size the
        // string does not regrow and copy itself during the rewrite.
        sink.bytes.reserve(Page().size() + Page().size() / 4);
        std::ostream out(&sink);
        auto* handler = new quilvane::ResolutionSaxHandler(nullptr, out, nullptr);
        auto* stream = new MemoryReadStream(Page());
        if (quilvane::ParseMarkup(stream, handler) != S_OK) {
            state.SkipWithError("rewrite failed");
        }
        stream->Release();
        // The handler was constructed on out, so its creator's reference is dropped while out and
        // sink still exist; both are destroyed as the iteration ends.
        handler->Release();
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
    CoUninitialize();
}
BENCHMARK(RewriteIntoMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
