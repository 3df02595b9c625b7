// The survey that lets a job's images convert on worker threads: before a page is rewritten,
// it and the pages pulled ahead of it are walked once with the page handler to learn which
// images they will ask for under which transforms, and those images are handed to the
// conversion pool. The rewrite then finds them converted (or converting) and stores them as
// the sequential path would, in the same order, so the output is the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "RenderFilter/imaging/ConversionPool.h"
#include "qv/atl.h"
#include "qv/filterpipeline.h"

namespace quilvane {

class PagePrepass {
public:
    // Borrows the job's cache and the converter factory (both outlive it).
    PagePrepass(unsigned workers, ImageConversionCache* cache, ImageConverterFactory* factory);
    ~PagePrepass();
    PagePrepass(const PagePrepass&) = delete;
    PagePrepass& operator=(const PagePrepass&) = delete;

    ConversionPool& Pool() noexcept { return m_pool; }
    unsigned Workers() const noexcept { return m_pool.Workers(); }

    // Before `page` is rewritten with `settings`: surveys it, and the pages ahead of it with
    // the same settings (a guess: a page whose own ticket turns out to differ just converts its
    // images itself), and queues their images as far as the pool has room.
    void BeforePage(IFixedPage* page, const std::vector<IFixedPage*>& ahead,
                    const std::shared_ptr<PrintTicketSettings>& settings, BSTR pdl, IXpsDocumentConsumer* consumer);
    // After the page: conversions that only it asked for and did not take are dropped.
    void AfterPage();
    // The end of an operation: everything is dropped.
    void Clear();

private:
    struct Request {
        ImageCacheKey key;
        ComPtr<IPartImage> part;
    };
    struct SurveyedPage {
        std::wstring uri;
        std::uint64_t sequence = 0;
        ComPtr<IFixedPage> page;
        ComPtr<IXpsDocumentConsumer> consumer;
        std::shared_ptr<PrintTicketSettings> settings;
        CComBSTR pdl;
        std::wstring tag;
        std::vector<Request> requests;
        std::size_t next = 0;  // the first request not yet queued
    };

    // One memory copy of an image part for every conversion ahead that reads it (an image drawn
    // on many pages is read once); it goes when the last of them is done or dropped, on
    // whichever thread that is.
    struct SourceCopy {
        ComPtr<IStream> bytes;
        ULONGLONG size = 0;
        std::atomic<ULONGLONG>* counted = nullptr;
        ~SourceCopy()
        {
            if (counted != nullptr) {
                counted->fetch_sub(size);
            }
        }
    };

    SurveyedPage Survey(IFixedPage* page, const std::shared_ptr<PrintTicketSettings>& settings, BSTR pdl,
                        IXpsDocumentConsumer* consumer);
    // Queues surveyed requests in page order until the pool is full or the copies of the
    // images they read reach kAheadCopyBytes.
    void Fill();
    // A stream of its own over the part's copy (which *copy then holds), made if need be; null
    // when the part is left to the rewrite (unreadable, too large to copy) or when the copies
    // have no room (*full).
    ComPtr<IStream> SourceFor(IPartImage* part, std::shared_ptr<void>* copy, bool* full);

    ImageConversionCache* m_cache;
    ImageConverterFactory* m_factory;
    std::deque<SurveyedPage> m_pages;
    std::uint64_t m_nextSequence = 1;
    std::uint64_t m_current = 0;
    bool m_filling = false;
    std::unordered_map<std::wstring, std::weak_ptr<SourceCopy>> m_copies;  // by part name
    std::atomic<ULONGLONG> m_copiedBytes{0};
    // Pages surveyed in a row that asked for no image: a long run of them (a text job) is
    // surveyed only now and then, since a survey costs about what writing the page does.
    std::uint32_t m_quietPages = 0;
    // Last: its workers stop before the surveys they use go away.
    ConversionPool m_pool;
};

// The most bytes of image copies that conversions ahead hold at once (the first copy may pass
// it): the images in flight are bounded by memory as well as by count. Room for sixteen
// 24-megapixel JPEGs, one for each thread of a 15-core machine.
inline constexpr ULONGLONG kAheadCopyBytes = 96ull << 20;

// The number of conversion workers a pipeline property bag asks for; 1 when it does not say.
unsigned ConversionWorkersOf(IPrintPipelinePropertyBag* bag);
// The name of that property.
extern const wchar_t kConversionWorkersProperty[];

}  // namespace quilvane
