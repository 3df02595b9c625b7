// Worker threads that convert images ahead of the page that will use them, and the results
// they hold until that page takes them. Results are keyed like the job's image cache, so a
// page asks for exactly what the sequential path would have converted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "RenderFilter/imaging/ConverterChain.h"
#include "RenderFilter/imaging/ImageConversionCache.h"

namespace quilvane {

// Everything one conversion needs, owned by it: converters of its own (a converter serves one
// thread at a time), the settings it was chosen with (which answer from any thread), the
// image's bytes and the linear part of the transform.
struct ConversionWork {
    ConverterList converters;
    std::shared_ptr<PrintTicketSettings> settings;
    // Only their presence matters to the converters.
    ComPtr<IXpsDocumentConsumer> consumer;
    ComPtr<IFixedPage> page;
    ComPtr<IStream> image;
    // Held as long as the conversion is: the copy the image's bytes are shared with.
    std::shared_ptr<void> imageBytes;
    REAL m11 = 1.0f;
    REAL m12 = 0.0f;
    REAL m21 = 0.0f;
    REAL m22 = 1.0f;
};

class ConversionPool {
public:
    // At most `held` conversions are queued, running or waiting to be taken at once: that
    // bounds the memory of images in flight.
    ConversionPool(unsigned workers, std::size_t held);
    // Drops queued work and waits for what runs.
    ~ConversionPool();
    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    unsigned Workers() const noexcept { return m_workers; }

    // No room for another conversion.
    bool Full() const;
    // Whether a conversion of the key is held; if so it is kept at least until `owner` is
    // forgotten.
    bool Holds(const ImageCacheKey& key, std::uint64_t owner);
    // Queues the conversion of the key; `owner` is the page whose end may drop it.
    void Submit(const ImageCacheKey& key, std::uint64_t owner, std::unique_ptr<ConversionWork> work);
    // The outcome of the key's conversion, waiting for it (or running it on this thread when no
    // worker has started it); false when none is held. The conversion is no longer held after.
    bool Take(const ImageCacheKey& key, ChainOutcome& outcome);
    // Drops every conversion whose owner is at most `owner` and that nobody took.
    void Forget(std::uint64_t owner);
    void ForgetAll() { Forget(UINT64_MAX); }

    // Called on the taking thread each time a Take makes room.
    void OnRoom(std::function<void()> refill) { m_refill = std::move(refill); }

private:
    struct Entry;
    void WorkerLoop();
    // Counts a conversion off once nobody holds it and no thread runs it.
    void Settle(Entry& entry);
    static void Run(Entry& entry);

    unsigned m_workers;
    mutable std::mutex m_lock;
    std::condition_variable m_queued;
    std::condition_variable m_finished;
    std::unordered_map<ImageCacheKey, std::shared_ptr<Entry>, ImageCacheKeyHash> m_entries;
    std::deque<std::shared_ptr<Entry>> m_queue;
    std::size_t m_held = 0;
    std::size_t m_limit;
    bool m_stopping = false;
    std::function<void()> m_refill;
    std::vector<std::thread> m_threads;
};

}  // namespace quilvane
