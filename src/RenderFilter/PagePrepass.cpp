#include "RenderFilter/PagePrepass.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <ostream>
#include <streambuf>

#include "RenderFilter/imaging/ImageConversionContext.h"
#include "RenderFilter/markup/ResolutionSaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"
#include "xps/OMConvertor.h"

namespace quilvane {

const wchar_t kConversionWorkersProperty[] = L"QuilvaneConversionWorkers";

namespace {

// A survey writes its markup nowhere.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize count) override { return count; }
};

constexpr unsigned kMostWorkers = 256;

std::wstring PartUri(IFixedPage* page)
{
    CComBSTR uri;
    if (page == nullptr || FAILED(page->GetUri(&uri)) || uri.m_str == nullptr) {
        return {};
    }
    return std::wstring(uri.m_str);
}

bool SameText(const CComBSTR& a, BSTR b)
{
    const wchar_t* left = a.m_str == nullptr ? L"" : a.m_str;
    const wchar_t* right = b == nullptr ? L"" : b;
    return std::wcscmp(left, right) == 0;
}

}  // namespace

unsigned ConversionWorkersOf(IPrintPipelinePropertyBag* bag)
{
    if (bag == nullptr) {
        return 1;
    }
    CComVariant value;
    if (FAILED(bag->GetProperty(kConversionWorkersProperty, &value))) {
        return 1;
    }
    long long count = 0;
    switch (value.vt) {
    case VT_UI4: count = value.ulVal; break;
    case VT_I4: count = value.lVal; break;
    case VT_UINT: count = value.uintVal; break;
    case VT_INT: count = value.intVal; break;
    default: return 1;
    }
    return count < 1 ? 1 : static_cast<unsigned>(std::min<long long>(count, kMostWorkers));
}

// Twice the workers: one image each converting, one each waiting to be written.
PagePrepass::PagePrepass(unsigned workers, ImageConversionCache* cache, ImageConverterFactory* factory)
    : m_cache(cache), m_factory(factory), m_pool(workers, std::size_t{workers} * 2)
{
    m_pool.OnRoom([this] { Fill(); });
}

PagePrepass::~PagePrepass() { Clear(); }

PagePrepass::SurveyedPage PagePrepass::Survey(IFixedPage* page, const std::shared_ptr<PrintTicketSettings>& settings,
                                              BSTR pdl, IXpsDocumentConsumer* consumer)
{
    SurveyedPage surveyed;
    surveyed.uri = PartUri(page);
    surveyed.sequence = m_nextSequence++;
    surveyed.page = page;
    surveyed.consumer = consumer;
    surveyed.settings = settings;
    surveyed.pdl = pdl;
    try {
        ImageConversionContext context(consumer, page, settings.get(), m_cache, &surveyed.pdl.m_str, m_factory);
        if (!context.HasConverters()) {
            return surveyed;
        }
        surveyed.tag = context.ConverterTag();
        context.CollectRequests([&surveyed](IPartImage* image, const ImageCacheKey* key) {
            if (key == nullptr) {
                return;  // never cached, so converted where it is used
            }
            const auto known = std::find_if(surveyed.requests.begin(), surveyed.requests.end(),
                                            [key](const Request& request) { return request.key == *key; });
            if (known == surveyed.requests.end()) {
                surveyed.requests.push_back(Request{*key, ComPtr<IPartImage>(image)});
            }
        });
        DiscardBuffer discard;
        std::ostream output(&discard);
        ComPtr<ResolutionSaxHandler> handler;
        handler.Attach(new ResolutionSaxHandler(page, output, &context));
        ComPtr<IPrintReadStream> stream;
        if (SUCCEEDED(page->GetStream(stream.put())) && stream) {
            // A page that does not parse is not rewritten either; what it asked for so far is
            // what the rewrite will ask for before it fails too.
            (void)ParseMarkup(stream.Get(), handler.Get());
        }
    } catch (...) {
        // A survey only guesses; the rewrite meets the failure itself.
    }
    return surveyed;
}

void PagePrepass::BeforePage(IFixedPage* page, const std::vector<IFixedPage*>& ahead,
                             const std::shared_ptr<PrintTicketSettings>& settings, BSTR pdl,
                             IXpsDocumentConsumer* consumer)
{
    const std::wstring uri = PartUri(page);
    // Pages surveyed ahead but never rewritten (blank pages) end before this one.
    const auto here = std::find_if(m_pages.begin(), m_pages.end(),
                                   [&uri](const SurveyedPage& surveyed) { return surveyed.uri == uri; });
    if (here != m_pages.end()) {
        m_pages.erase(m_pages.begin(), here);
    }
    // A page surveyed with other settings than it now has is surveyed again.
    ConverterPlan plan;
    (void)ChooseConverters(m_factory, settings.get(), &pdl, plan);
    const std::wstring tag = plan.Tag();
    if (!m_pages.empty() && m_pages.front().uri == uri &&
        (m_pages.front().tag != tag || !SameText(m_pages.front().pdl, pdl))) {
        m_pages.pop_front();
    }
    constexpr std::uint32_t kQuietRun = 32;
    const bool surveying = m_quietPages < kQuietRun || m_quietPages % kQuietRun == 0;
    if (m_pages.empty() || m_pages.front().uri != uri) {
        if (!surveying) {
            ++m_quietPages;
            m_current = 0;
            return;
        }
        m_pages.push_front(Survey(page, settings, pdl, consumer));
    }
    m_current = m_pages.front().sequence;
    const bool quiet = m_pages.front().requests.empty();
    m_quietPages = quiet ? m_quietPages + 1 : 0;
    if (quiet && m_quietPages >= kQuietRun) {
        Fill();
        return;
    }
    for (IFixedPage* next : ahead) {
        const std::wstring nextUri = PartUri(next);
        const bool known = std::any_of(m_pages.begin(), m_pages.end(),
                                       [&nextUri](const SurveyedPage& surveyed) { return surveyed.uri == nextUri; });
        if (!known && !nextUri.empty()) {
            m_pages.push_back(Survey(next, settings, pdl, consumer));
        }
    }
    Fill();
}

void PagePrepass::Fill()
{
    // Taking a result makes room, and Fill takes none, but guard the recursion anyway.
    if (m_filling) {
        return;
    }
    struct Filling {
        bool& flag;
        explicit Filling(bool& f) : flag(f) { flag = true; }
        ~Filling() { flag = false; }
    } filling(m_filling);
    for (SurveyedPage& surveyed : m_pages) {
        while (surveyed.next < surveyed.requests.size()) {
            if (m_pool.Full()) {
                return;
            }
            // The page in hand converts its first image itself: its thread would only wait for it
            // (a job of one image gains nothing from a worker), and meanwhile the workers take
            // the rest.
            if (surveyed.sequence == m_current && surveyed.next == 0) {
                ++surveyed.next;
                continue;
            }
            const Request& request = surveyed.requests[surveyed.next];
            if ((m_cache != nullptr && m_cache->Find(request.key) != nullptr) ||
                m_pool.Holds(request.key, surveyed.sequence)) {
                ++surveyed.next;
                continue;
            }
            auto work = std::make_unique<ConversionWork>();
            ConverterPlan plan;
            work->converters = ChooseConverters(m_factory, surveyed.settings.get(), &surveyed.pdl.m_str, plan);
            if (plan.keepSmaller) {
                // Whether a reduction is kept is decided where the page is rewritten; such
                // images are converted there, one after the other.
                ++surveyed.next;
                continue;
            }
            bool full = false;
            work->image = SourceFor(request.part.Get(), &work->imageBytes, &full);
            if (full) {
                return;  // this request again once copies are dropped
            }
            ++surveyed.next;
            if (!work->image) {
                continue;
            }
            work->settings = surveyed.settings;
            work->consumer = surveyed.consumer;
            work->page = surveyed.page;
            work->m11 = request.key.m11;
            work->m12 = request.key.m12;
            work->m21 = request.key.m21;
            work->m22 = request.key.m22;
            m_pool.Submit(request.key, surveyed.sequence, std::move(work));
        }
    }
}

ComPtr<IStream> PagePrepass::SourceFor(IPartImage* part, std::shared_ptr<void>* copy, bool* full)
{
    *full = false;
    ComPtr<IStream> stream;
    try {
        CComBSTR uri;
        if (part == nullptr || FAILED(part->GetUri(&uri)) || uri.m_str == nullptr) {
            return nullptr;
        }
        for (auto it = m_copies.begin(); it != m_copies.end();) {
            it = it->second.expired() ? m_copies.erase(it) : std::next(it);
        }
        std::shared_ptr<SourceCopy> shared;
        if (auto found = m_copies.find(std::wstring(uri.m_str)); found != m_copies.end()) {
            shared = found->second.lock();
        }
        if (shared == nullptr) {
            ComPtr<IPrintReadStream> source;
            ULONGLONG size = 0;
            if (FAILED(part->GetStream(source.put())) || !source || FAILED(source->Seek(0, STREAM_SEEK_END, &size))) {
                return nullptr;  // the rewrite reads it again and meets the same failure
            }
            if (size > kLargeImagePartBytes) {
                return nullptr;  // the rewrite decodes it from the part, never all in memory
            }
            const ULONGLONG held = m_copiedBytes.load();
            if (held != 0 && held + size > kAheadCopyBytes) {
                *full = true;
                return nullptr;
            }
            shared = std::make_shared<SourceCopy>();
            shared->bytes = ToMemoryStream(source.Get());
            shared->size = size;
            m_copiedBytes.fetch_add(size);
            shared->counted = &m_copiedBytes;
            m_copies[std::wstring(uri.m_str)] = shared;
        }
        // Each conversion reads at its own position; the bytes are shared.
        LARGE_INTEGER start{};
        if (FAILED(shared->bytes->Clone(stream.put())) || !stream ||
            FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
            return nullptr;
        }
        *copy = std::move(shared);
    } catch (...) {
        return nullptr;
    }
    return stream;
}

void PagePrepass::AfterPage()
{
    if (m_current == 0) {
        return;
    }
    m_pool.Forget(m_current);
    if (!m_pages.empty() && m_pages.front().sequence == m_current) {
        m_pages.pop_front();
    }
    Fill();
}

void PagePrepass::Clear()
{
    m_pages.clear();
    m_pool.ForgetAll();
    m_copies.clear();
}

}  // namespace quilvane
