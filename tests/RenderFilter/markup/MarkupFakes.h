// Stand-ins for the pipeline's parts, pages and consumer, fake image converters, and an
// attribute list with injectable failures.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RenderFilter/imaging/ImageConversionContext.h"
#include "RenderFilter/imaging/ImageConverter.h"
#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/msxml.h"
#include "qv/xpsparts.h"

namespace markuptest {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// A read stream over fixed bytes; optionally fails after some reads.
class FakeReadStream : public QvComObject<FakeReadStream, IPrintReadStream> {
public:
    explicit FakeReadStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override;
    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override;

private:
    virtual ~FakeReadStream() = default;
    std::string m_bytes;
    std::size_t m_position = 0;
};

// Collects what is written; refuses writes once failAfterBytes bytes have been taken.
class FakeWriteStream : public QvComObject<FakeWriteStream, IPrintWriteStream> {
public:
    STDMETHODIMP WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
    STDMETHODIMP_(void) Close() override { closed = true; }

    std::string bytes;
    bool closed = false;
    std::size_t failAfterBytes = static_cast<std::size_t>(-1);
    int writes = 0;

private:
    virtual ~FakeWriteStream() = default;
};

enum class PartKind { Image, ResourceDictionary, Font, PrintTicket, Page };

// One part: IPartImage, IPartResourceDictionary, IPartFont or a print ticket, by kind.
class FakePart
    : public QvComObject<FakePart, IPartImage, IPartResourceDictionary, IPartFont, IPartPrintTicket, IPartBase> {
public:
    FakePart(PartKind kind, std::wstring uri, std::string content);
    // IUnknown, IPartBase and the interface of its kind.
    IUnknown* FindInterface(REFIID riid) noexcept;
    STDMETHODIMP GetUri(BSTR* uri) override;
    STDMETHODIMP GetStream(IPrintReadStream** stream) override;
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions* compression) override;
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions compression) override;
    STDMETHODIMP GetImageProperties(BSTR* contentType) override;
    STDMETHODIMP SetImageContent(LPCWSTR contentType) override;
    STDMETHODIMP GetFontProperties(BSTR* contentType, EXpsFontOptions* options) override;
    STDMETHODIMP SetFontContent(LPCWSTR contentType) override;
    STDMETHODIMP SetFontOptions(EXpsFontOptions options) override;

    PartKind kind;
    std::wstring uri;
    std::string content;
    std::wstring contentType;
    ComPtr<FakeWriteStream> writer;  // parts made by the consumer

private:
    virtual ~FakePart() = default;
};

class FakePage;

class FakeIterator : public QvComObject<FakeIterator, IXpsPartIterator> {
public:
    explicit FakeIterator(std::vector<ComPtr<FakePart>> parts) : m_parts(std::move(parts)) {}
    STDMETHODIMP_(void) Reset() override { m_index = 0; }
    STDMETHODIMP Current(BSTR* uri, IUnknown** part) override;
    STDMETHODIMP_(BOOL) IsDone() override { return m_index >= m_parts.size(); }
    STDMETHODIMP_(void) Next() override { ++m_index; }

private:
    virtual ~FakeIterator() = default;
    std::vector<ComPtr<FakePart>> m_parts;
    std::size_t m_index = 0;
};

class FakePage : public QvComObject<FakePage, IFixedPage, IPartBase> {
public:
    FakePage(std::wstring uri, std::string markup);
    STDMETHODIMP GetUri(BSTR* uri) override;
    STDMETHODIMP GetStream(IPrintReadStream** stream) override;
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions* compression) override;
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions compression) override;
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override;
    STDMETHODIMP GetPagePart(LPCWSTR uri, IUnknown** part) override;
    STDMETHODIMP GetWriteStream(IPrintWriteStream** stream) override;
    STDMETHODIMP SetPrintTicket(IPartPrintTicket* ticket) override;
    STDMETHODIMP SetPagePart(IUnknown* part) override;
    STDMETHODIMP DeleteResource(LPCWSTR uri) override;
    STDMETHODIMP GetXpsPartIterator(IXpsPartIterator** iterator) override;

    // Adds a part the page references (its name resolved against the page's folder).
    FakePart* AddPart(PartKind kind, const std::wstring& uri, std::string content);
    // Absolute part name of a reference from this page.
    std::wstring Resolve(const std::wstring& reference) const;

    std::wstring uri;
    std::string markup;
    std::vector<ComPtr<FakePart>> parts;
    // Asked for a part the page does not hold yet (by absolute name); false when none exists.
    std::function<bool(const std::wstring& name, PartKind& kind, std::string& content)> load;
    ComPtr<IPartPrintTicket> ticket;
    HRESULT setPagePartResult = S_OK;
    HRESULT setTicketResult = S_OK;
    int setPagePartCalls = 0;
    bool ticketSet = false;
    ComPtr<FakeWriteStream> writer;  // pages made by the consumer

private:
    virtual ~FakePage() = default;
};

class FakeConsumer : public IXpsDocumentConsumer {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SendXpsUnknown(IUnknown*) override { return S_OK; }
    STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return S_OK; }
    STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return S_OK; }
    STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return S_OK; }
    STDMETHODIMP SendFixedPage(IFixedPage*) override { return S_OK; }
    STDMETHODIMP CloseSender() override { return S_OK; }
    STDMETHODIMP GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** part, IPrintWriteStream** stream) override;

    std::vector<ComPtr<FakePage>> pages;
    std::vector<ComPtr<FakePart>> images;
    HRESULT newPartResult = S_OK;
    std::size_t pageFailAfterBytes = static_cast<std::size_t>(-1);
    // Given to every new page.
    HRESULT pageSetPagePartResult = S_OK;
    HRESULT pageSetTicketResult = S_OK;

private:
    ULONG m_ref = 1;
};

// A converter that acts with fixed output bytes, container and scale, or never acts.
class FakeConverter : public quilvane::ImageConverter {
public:
    FakeConverter(bool acts, float scale, unsigned dpi, GUID container, std::string output, int* calls)
        : m_acts(acts), m_scale(scale), m_dpi(dpi), m_container(container), m_output(std::move(output)), m_calls(calls)
    {}
    bool Convert(IXpsDocumentConsumer*, IFixedPage*, quilvane::PrintTicketSettings*, IStream* image,
                 const quilvane::Matrix& transform, IStream** output, quilvane::ConvertedImage* converted) override;
    unsigned TargetDpi(quilvane::PrintTicketSettings*) override { return m_dpi; }

    // What the last call saw.
    static std::string lastInput;
    static float lastElements[6];

private:
    bool m_acts;
    float m_scale;
    unsigned m_dpi;
    GUID m_container;
    std::string m_output;
    int* m_calls;
};

// Settings answers and converters chosen by the test.
class FakeFactory : public quilvane::ImageConverterFactory {
public:
    bool ResConversionOn(quilvane::PrintTicketSettings*) override { return reduce; }
    bool BitmapSmoothingOn(quilvane::PrintTicketSettings*) override { return smooth; }
    bool ExtendedFormatsOn(quilvane::PrintTicketSettings*) override { return extended; }
    bool KeepSmallerOn(quilvane::PrintTicketSettings*) override { return keepSmaller; }
    std::unique_ptr<quilvane::ImageConverter> CreateReducing() override;
    std::unique_ptr<quilvane::ImageConverter> CreateSmoothing() override;

    bool reduce = true;
    bool smooth = false;
    bool extended = false;
    bool keepSmaller = false;
    bool acts = true;
    float reduceScale = 0.5f;
    float smoothScale = 2.0f;
    GUID container{};
    int reduceCalls = 0;
    int smoothCalls = 0;
};

// A page converted by hand: the page's markup parsed by the real SAX reader into a new
// ResolutionSaxHandler writing to a string.
struct Rewritten {
    HRESULT hr = E_FAIL;
    std::string markup;
};
Rewritten RewritePage(FakePage* page, quilvane::ImageConversionContext* context);

// New image part names ("/" GUID "." extension) replaced by "/NEW." for comparisons.
std::string WithoutGuids(const std::string& markup);

// Everything a page conversion needs: consumer, converters, job cache.
struct Job {
    Job();
    ComPtr<FakePage> AddPage(const std::wstring& uri, const std::string& markup);
    std::unique_ptr<quilvane::ImageConversionContext> ContextFor(FakePage* page);

    FakeConsumer consumer;
    FakeFactory factory;
    quilvane::ImageConversionCache cache;
    BSTR pdl = nullptr;
};

// A settings pointer for the context: the fakes never look at it.
quilvane::PrintTicketSettings* AnySettings();

// Attributes for direct calls, with optional failures of getName or getValue at an index.
class FakeAttributes : public ISAXAttributes {
public:
    std::vector<std::pair<std::wstring, std::wstring>> items;
    int failNameAt = -1;
    int failValueAt = -1;
    bool failLength = false;

    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP getLength(int* length) override;
    STDMETHODIMP getName(int index, const wchar_t** uri, int* cchUri, const wchar_t** localName, int* cchLocalName,
                         const wchar_t** qName, int* cchQName) override;
    STDMETHODIMP getValue(int index, const wchar_t** value, int* cchValue) override;
#if defined(_WIN32)
    // The system's attribute list has look-ups the handlers never call.
    STDMETHODIMP getURI(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getLocalName(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getQName(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getIndexFromName(const wchar_t*, int, const wchar_t*, int, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getIndexFromQName(const wchar_t*, int, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getType(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getTypeFromName(const wchar_t*, int, const wchar_t*, int, const wchar_t**, int*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP getTypeFromQName(const wchar_t*, int, const wchar_t**, int*) override { return E_NOTIMPL; }
    STDMETHODIMP getValueFromName(const wchar_t*, int, const wchar_t*, int, const wchar_t**, int*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP getValueFromQName(const wchar_t*, int, const wchar_t**, int*) override { return E_NOTIMPL; }
#endif

private:
    std::vector<std::wstring> m_localNames;
};

}  // namespace markuptest
