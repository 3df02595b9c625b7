/*
 * Supplies in-memory pages, parts, streams and image converters so that the real markup handler
 * and conversion context can run without a print pipeline. RewritePage reads a page's markup
 * through its stream and parses it with the handler into a string; parts the handler asks for come
 * from the page's list or its load callback. New parts come from FakeConsumer, which keeps a
 * reference to each and gives it the same write stream that it returns, so a test can inspect what
 * was written. Result fields on the fakes make chosen calls fail. Job binds the shared consumer,
 * cache and factory to a page.
 */
#include "MarkupFakes.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "RenderFilter/imaging/ContainerFormats.h"
#include "RenderFilter/markup/ResolutionSaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"
#include "qv/combase.h"
#include "qv/memory.h"

namespace markuptest {

// Decodes UTF-8, which is taken to be well formed. The bytes C3 A9 give one extra byte and a start
// value of 3, and (3 << 6) | 0x29 makes 0xE9.
std::wstring Wide(const std::string& utf8)
{
    std::wstring out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone decides how many bytes follow, and the mask on the next line keeps
        // just its payload bits.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        ++i;
        // The length check ends the loop when a sequence is cut off by the end of the string.
        for (; extra > 0 && i < utf8.size(); --extra, ++i) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        // Each code point becomes one wchar_t, so codes above 0xFFFF need a wchar_t wider than 16
        // bits.
        out += static_cast<wchar_t>(code);
    }
    return out;
}

// The reverse of Wide, taking each wchar_t as a whole code point. 0xE9 is below 0x800 and becomes
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string Narrow(const std::wstring& wide)
{
    std::string out;
    for (wchar_t wc : wide) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Answers QueryInterface from a list of interface pointers. The caller casts each to its interface
// first, because the cast picks the right base subobject and the void pointers stored here can no
// longer be adjusted. A match adds a reference for the caller; no match sets the output to null.
template <class T, class... Interfaces>
HRESULT QueryFor(T* self, REFIID riid, void** ppv, Interfaces*... interfaces)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The two arrays run in parallel: an id and its pointer share an index.
    const IID* ids[] = {&QvIidOf<Interfaces>()...};
    void* pointers[] = {static_cast<void*>(interfaces)...};
    // IUnknown is always answered with the first pointer, as COM compares objects by that pointer.
    if (riid == IID_IUnknown) {
        *ppv = pointers[0];
        self->AddRef();
        return S_OK;
    }
    for (std::size_t i = 0; i < sizeof...(Interfaces); ++i) {
        if (riid == *ids[i]) {
            *ppv = pointers[i];
            self->AddRef();
            return S_OK;
        }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Copies by length, so embedded null characters survive. The receiver owns the string and frees it
// with SysFreeString.
BSTR Bstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

// FakeReadStream

STDMETHODIMP FakeReadStream::Seek(LONGLONG move, DWORD origin, ULONGLONG* position)
{
    // Any origin other than the start or the current position counts from the end.
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_position)
                                                : static_cast<LONGLONG>(m_bytes.size());
    // A target before the start is refused and leaves the position as it was. One past the end is
    // accepted, and reads from there give no bytes.
    if (base + move < 0) {
        return E_INVALIDARG;
    }
    m_position = static_cast<std::size_t>(base + move);
    if (position != nullptr) {
        *position = m_position;
    }
    return S_OK;
}

STDMETHODIMP FakeReadStream::ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile)
{
    // Short reads on purpose, so readers must loop.
    const std::size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    // At most 4096 bytes go out per call, so a stream of 10 000 bytes read with a large buffer
    // arrives as 4096, 4096 and 1808.
    const std::size_t count = std::min<std::size_t>(std::min<std::size_t>(left, requested), 4096);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    // The position moves before the end is tested, so the read that takes the last byte already
    // reports the end, and an empty stream reports it with zero bytes.
    m_position += count;
    *read = static_cast<ULONG>(count);
    *endOfFile = m_position >= m_bytes.size() ? TRUE : FALSE;
    return S_OK;
}

// FakeWriteStream

STDMETHODIMP FakeWriteStream::WriteBytes(const void* buffer, ULONG count, ULONG* written)
{
    // Refused writes are counted too.
    ++writes;
    // A write is taken whole or not at all. With a limit of 10 and 8 bytes held, 2 more still fit,
    // while 3 are refused and the 8 stay.
    if (closed || bytes.size() + count > failAfterBytes) {
        *written = 0;
        return E_FAIL;
    }
    bytes.append(static_cast<const char*>(buffer), count);
    *written = count;
    return S_OK;
}

// FakePart

FakePart::FakePart(PartKind kind_, std::wstring uri_, std::string content_)
    : kind(kind_), uri(std::move(uri_)), content(std::move(content_))
{}

// The class implements the interfaces of all part kinds, but answers only for the one that matches
// its kind, so a caller can tell the kind by querying.
IUnknown* FakePart::FindInterface(REFIID riid) noexcept
{
    if (riid == IID_IUnknown || riid == IID_IPartBase) {
        // Several base classes lead to IUnknown and IPartBase, so one path is fixed here.
        // FakePage::SetPagePart casts back along the same path and would get a wrong pointer if
        // this changed.
        return As<IPartImage>();
    }
    switch (kind) {
    case PartKind::Image: return riid == IID_IPartImage ? As<IPartImage>() : nullptr;
    case PartKind::ResourceDictionary:
        return riid == IID_IPartResourceDictionary ? As<IPartResourceDictionary>() : nullptr;
    case PartKind::Font: return riid == IID_IPartFont ? As<IPartFont>() : nullptr;
    default: return riid == IID_IPartPrintTicket ? As<IPartPrintTicket>() : nullptr;
    }
}

STDMETHODIMP FakePart::GetUri(BSTR* out)
{
    *out = Bstr(uri);
    return S_OK;
}

// A part that has a writer reads back what has been written to it so far, and other parts give the
// content they were made with. The new stream belongs to the caller.
STDMETHODIMP FakePart::GetStream(IPrintReadStream** stream)
{
    *stream = new FakeReadStream(writer ? writer->bytes : content);
    return S_OK;
}

STDMETHODIMP FakePart::GetPartCompression(EXpsCompressionOptions* compression)
{
    *compression = Compression_Normal;
    return S_OK;
}
STDMETHODIMP FakePart::SetPartCompression(EXpsCompressionOptions) { return S_OK; }
STDMETHODIMP FakePart::GetImageProperties(BSTR* type)
{
    *type = Bstr(contentType);
    return S_OK;
}
STDMETHODIMP FakePart::SetImageContent(LPCWSTR type)
{
    // Images and fonts share this field, as a part is only ever one of them.
    contentType = type;
    return S_OK;
}
STDMETHODIMP FakePart::GetFontProperties(BSTR* type, EXpsFontOptions* options)
{
    *type = Bstr(contentType);
    *options = Font_Normal;
    return S_OK;
}
STDMETHODIMP FakePart::SetFontContent(LPCWSTR type)
{
    contentType = type;
    return S_OK;
}
STDMETHODIMP FakePart::SetFontOptions(EXpsFontOptions) { return S_OK; }

// FakeIterator

STDMETHODIMP FakeIterator::Current(BSTR* uri, IUnknown** part)
{
    // Past the last part the call fails and leaves both outputs untouched. Otherwise the caller
    // gets a string to free and a reference to release.
    if (m_index >= m_parts.size()) {
        return E_FAIL;
    }
    *uri = Bstr(m_parts[m_index]->uri);
    *part = static_cast<IPartImage*>(m_parts[m_index].Get());
    (*part)->AddRef();
    return S_OK;
}

// FakePage

FakePage::FakePage(std::wstring uri_, std::string markup_) : uri(std::move(uri_)), markup(std::move(markup_)) {}

STDMETHODIMP FakePage::GetUri(BSTR* out)
{
    *out = Bstr(uri);
    return S_OK;
}

// As with parts, a page that has a writer gives what was written to it, and a source page gives
// its original markup.
STDMETHODIMP FakePage::GetStream(IPrintReadStream** stream)
{
    *stream = new FakeReadStream(writer ? writer->bytes : markup);
    return S_OK;
}

STDMETHODIMP FakePage::GetPartCompression(EXpsCompressionOptions* compression)
{
    *compression = Compression_Normal;
    return S_OK;
}
STDMETHODIMP FakePage::SetPartCompression(EXpsCompressionOptions) { return S_OK; }

STDMETHODIMP FakePage::GetPrintTicket(IPartPrintTicket** out)
{
    // A page without a ticket reports failure and a null output, not an empty ticket.
    if (!ticket) {
        *out = nullptr;
        return QvHresult(0x80070490u);
    }
    return ticket.CopyTo(out);
}

// Makes a reference absolute against the folder of this page. From "/Documents/1/Pages/1.fpage",
// the reference "../Resources/a.png" becomes "/Documents/1/Resources/a.png"; one that starts with
// a slash is returned unchanged.
std::wstring FakePage::Resolve(const std::wstring& reference) const
{
    if (!reference.empty() && reference[0] == L'/') {
        return reference;
    }
    // The slash itself is kept, so the reference can be appended directly.
    std::wstring folder = uri.substr(0, uri.rfind(L'/') + 1);
    std::wstring path = folder + reference;
    // Fold "name/../" pieces.
    for (std::size_t up; (up = path.find(L"/../")) != std::wstring::npos;) {
        // The piece removed runs from the slash before the folder name up to the slash after the
        // two dots. In the example that is "/Pages/..", 9 characters from index 12. At the root
        // only the "/.." is removed, so a path cannot climb above it.
        const std::size_t start = up == 0 ? 0 : path.rfind(L'/', up - 1);
        path.erase(start, up + 3 - start);
    }
    return path;
}

STDMETHODIMP FakePage::GetPagePart(LPCWSTR reference, IUnknown** out)
{
    *out = nullptr;
    // Names are compared exactly, including case, after the reference has been made absolute.
    const std::wstring name = Resolve(reference);
    for (auto& part : parts) {
        if (part->uri == name) {
            *out = static_cast<IPartImage*>(part.Get());
            (*out)->AddRef();
            return S_OK;
        }
    }
    PartKind kind = PartKind::Image;
    std::string content;
    // The callback is asked only when the page lacks the part. What it loads is added to the page,
    // so the next request for the same name finds that part and does not load again.
    if (load && load(name, kind, content)) {
        *out = static_cast<IPartImage*>(AddPart(kind, name, std::move(content)));
        (*out)->AddRef();
        return S_OK;
    }
    return QvHresult(0x80070490u);
}

// A page without a writer, such as one made by Job::AddPage, answers E_NOTIMPL.
STDMETHODIMP FakePage::GetWriteStream(IPrintWriteStream** stream)
{
    return writer ? writer.CopyTo(reinterpret_cast<FakeWriteStream**>(stream)) : E_NOTIMPL;
}

STDMETHODIMP FakePage::SetPrintTicket(IPartPrintTicket* value)
{
    // Noted before the configured failure is returned, so a test can see the attempt even when it
    // was refused.
    ticketSet = true;
    if (FAILED(setTicketResult)) {
        return setTicketResult;
    }
    ticket = value;
    return S_OK;
}

STDMETHODIMP FakePage::SetPagePart(IUnknown* part)
{
    // Counts each call, including those that fail.
    ++setPagePartCalls;
    if (FAILED(setPagePartResult)) {
        return setPagePartResult;
    }
    ComPtr<IPartBase> base;
    // The query rejects objects that are not parts. Its pointer comes from FakePart::FindInterface
    // by way of IPartImage, which is what makes the cast below valid.
    if (part == nullptr || FAILED(part->QueryInterface(IID_IPartBase, base.put_void()))) {
        return E_INVALIDARG;
    }
    // Our fakes are the only parts around.
    auto* fake = static_cast<FakePart*>(static_cast<IPartImage*>(base.Get()));
    // Setting a part that the page already holds succeeds without adding it twice.
    for (auto& existing : parts) {
        if (existing.Get() == fake) {
            return S_OK;
        }
    }
    parts.emplace_back(fake);
    return S_OK;
}

STDMETHODIMP FakePage::DeleteResource(LPCWSTR) { return E_NOTIMPL; }

STDMETHODIMP FakePage::GetXpsPartIterator(IXpsPartIterator** iterator)
{
    *iterator = new FakeIterator(parts);
    return S_OK;
}

// The page owns the new part, and the returned pointer is borrowed, valid while the part stays in
// the list.
FakePart* FakePage::AddPart(PartKind kind, const std::wstring& reference, std::string content)
{
    ComPtr<FakePart> part;
    // Attach takes over the reference the new object starts with, without adding another.
    part.Attach(new FakePart(kind, Resolve(reference), std::move(content)));
    parts.push_back(part);
    return part.Get();
}

// FakeConsumer

STDMETHODIMP FakeConsumer::QueryInterface(REFIID riid, void** ppv)
{
    return QueryFor(this, riid, ppv, static_cast<IXpsDocumentConsumer*>(this));
}

// Only counts and never deletes, because the consumer is a member of Job and ends with it.
STDMETHODIMP_(ULONG) FakeConsumer::Release() { return --m_ref; }

// Makes a page or an image part. The caller receives one reference to the part and one to its
// stream, while the consumer's lists keep the part alive after the caller lets go. Other
// interfaces are refused with both outputs untouched.
STDMETHODIMP FakeConsumer::GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** part, IPrintWriteStream** stream)
{
    if (FAILED(newPartResult)) {
        return newPartResult;
    }
    ComPtr<FakeWriteStream> writer;
    writer.Attach(new FakeWriteStream());
    if (riid == IID_IFixedPage) {
        // The byte limit applies to page streams only; image streams keep their default.
        writer->failAfterBytes = pageFailAfterBytes;
        ComPtr<FakePage> page;
        page.Attach(new FakePage(uri, ""));
        // Part and caller share one stream, so reading the part later gives what the caller wrote.
        page->writer = writer;
        page->setPagePartResult = pageSetPagePartResult;
        page->setTicketResult = pageSetTicketResult;
        pages.push_back(page);
        *part = static_cast<IFixedPage*>(page.Detach());
    } else if (riid == IID_IPartImage) {
        ComPtr<FakePart> image;
        image.Attach(new FakePart(PartKind::Image, uri, ""));
        image->writer = writer;
        images.push_back(image);
        *part = static_cast<IPartImage*>(image.Detach());
    } else {
        return E_NOINTERFACE;
    }
    *stream = writer.Detach();
    return S_OK;
}

// Converters

std::string FakeConverter::lastInput;
// These records are static, so they outlive the converter and hold the last call made on any of
// them, reducing or smoothing.
float FakeConverter::lastElements[6] = {};

// Records the call first and decides afterwards, so the count, the input and the matrix are also
// available for calls that were declined. The output is set only on success.
bool FakeConverter::Convert(IXpsDocumentConsumer*, IFixedPage*, quilvane::PrintTicketSettings*, IStream* image,
                            const quilvane::Matrix& transform, IStream** output, quilvane::ConvertedImage* converted)
{
    ++*m_calls;
    lastInput.clear();
    char buffer[4096];
    // Reads until a call fails or returns no bytes, since one call may give less than the buffer
    // holds.
    for (ULONG read = 0; SUCCEEDED(image->Read(buffer, sizeof buffer, &read)) && read > 0;) {
        lastInput.append(buffer, read);
    }
    transform.GetElements(lastElements);
    if (!m_acts) {
        return false;
    }
    ComPtr<IStream> stream;
    // With TRUE the memory is freed together with the last reference to the stream.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) {
        return false;
    }
    ULONG written = 0;
    // Writing leaves the position at the end of the data, so a reader of the output has to seek to
    // the start first.
    stream->Write(m_output.data(), static_cast<ULONG>(m_output.size()), &written);
    *output = stream.Detach();
    converted->containerFormat = m_container;
    converted->scaleX = m_scale;
    converted->scaleY = m_scale;
    return true;
}

std::unique_ptr<quilvane::ImageConverter> FakeFactory::CreateReducing()
{
    // The output text names the kind of converter, so a test can tell which one produced a part.
    // The counter belongs to the factory and adds up over all converters it makes, so the factory
    // must outlive them.
    return std::make_unique<FakeConverter>(acts, reduceScale, 300, container, "reduced", &reduceCalls);
}

std::unique_ptr<quilvane::ImageConverter> FakeFactory::CreateSmoothing()
{
    return std::make_unique<FakeConverter>(acts, smoothScale, 150, container, "smoothed", &smoothCalls);
}

// Gives a pointer that is merely not null. There is no settings object behind it, so it must not
// be dereferenced.
quilvane::PrintTicketSettings* AnySettings()
{
    static int settings = 0;
    return reinterpret_cast<quilvane::PrintTicketSettings*>(&settings);
}

// FakeAttributes

STDMETHODIMP FakeAttributes::getLength(int* length)
{
    if (failLength) {
        return E_FAIL;
    }
    *length = static_cast<int>(items.size());
    return S_OK;
}

STDMETHODIMP FakeAttributes::getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName,
                                     int* cchLocalName, const wchar_t** qName, int* cchQName)
{
    // failNameAt lets a test make one chosen attribute fail while the others still work.
    if (index == failNameAt || index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        return E_FAIL;
    }
    // The caller receives pointers into these strings, so they are kept in a member. They are
    // built again when their number no longer matches the attributes.
    if (m_localNames.size() != items.size()) {
        m_localNames.clear();
        for (const auto& item : items) {
            const std::size_t colon = item.first.find(L':');
            // The prefix is dropped, so "x:Key" gives the local name "Key", while the qualified
            // name keeps it.
            m_localNames.push_back(colon == std::wstring::npos ? item.first : item.first.substr(colon + 1));
        }
    }
    *uri = L"";
    *cchUri = 0;
    *localName = m_localNames[index].c_str();
    *cchLocalName = static_cast<int>(m_localNames[index].size());
    *qName = items[index].first.c_str();
    *cchQName = static_cast<int>(items[index].first.size());
    return S_OK;
}

STDMETHODIMP FakeAttributes::getValue(int index, const wchar_t** value, int* cchValue)
{
    // The value has its own failure index, so a name can be read and its value still fail. The
    // pointer given out belongs to the item and is not to be freed.
    if (index == failValueAt || index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        return E_FAIL;
    }
    *value = items[index].second.c_str();
    *cchValue = static_cast<int>(items[index].second.size());
    return S_OK;
}

// Runs the real parser and handler over the page. The text is taken even when parsing fails and
// may then be incomplete, so callers look at the result code first.
Rewritten RewritePage(FakePage* page, quilvane::ImageConversionContext* context)
{
    // Declared before the handler so that it outlives it, since the handler writes into it.
    std::ostringstream out;
    ComPtr<quilvane::ResolutionSaxHandler> handler;
    handler.Attach(new quilvane::ResolutionSaxHandler(page, out, context));
    ComPtr<IPrintReadStream> stream;
    page->GetStream(stream.put());
    Rewritten result;
    result.hr = quilvane::ParseMarkup(stream.Get(), handler.Get());
    result.markup = out.str();
    return result;
}

// New parts get generated names that differ on each run.
// "/Images/01234567-89AB-CDEF-0123-456789ABCDEF.png" becomes "/Images/NEW.png", so markup can be
// compared with fixed text. Only upper-case digits between a slash and a dot match.
std::string WithoutGuids(const std::string& markup)
{
    static const std::regex guid("/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.");
    return std::regex_replace(markup, guid, "/NEW.");
}

Job::Job() { factory.container = GUID_ContainerFormatPng; }

// The job keeps no reference to the page; the caller's is the only one.
ComPtr<FakePage> Job::AddPage(const std::wstring& uri, const std::string& markup)
{
    ComPtr<FakePage> page;
    page.Attach(new FakePage(uri, markup));
    return page;
}

// The context receives the addresses of the job's members and a plain pointer to the page, so both
// must outlive it.
std::unique_ptr<quilvane::ImageConversionContext> Job::ContextFor(FakePage* page)
{
    return std::make_unique<quilvane::ImageConversionContext>(&consumer, page, AnySettings(), &cache, &pdl, &factory);
}

}  // namespace markuptest

namespace {

// COM on the test thread, as the pipeline thread has it.
class ComEnvironment : public testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// Registered during static initialisation, before any test runs, in each program that links this
// file. GoogleTest takes ownership of the environment and deletes it, so nothing here may do so.
[[maybe_unused]] testing::Environment* const g_comEnvironment = testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
