/*
 * Runs image conversions on worker threads and keeps their outcomes until a page collects them.
 * Submit puts an entry into both the map and the queue, a worker or Take itself runs it, and Take
 * hands over the outcome, while Forget discards entries by owner. m_lock guards the map, the
 * queue, the count and the entry flags; conversions run without it. Submit reads and fills
 * m_threads outside the lock, so it must be called from one thread at a time.
 */
#include "RenderFilter/imaging/ConversionPool.h"

#include <algorithm>

#include "qv/combase.h"
#include "utility/GdiplusScope.h"

namespace quilvane {

// Shared by the map, the queue and the thread running it, so an entry forgotten during its run
// lives until that run ends. Whichever thread sets started has work and outcome to itself until
// finished is set.
struct ConversionPool::Entry {
    std::uint64_t owner = 0;
    std::unique_ptr<ConversionWork> work;
    ChainOutcome outcome;
    bool started = false;
    bool finished = false;
    bool listed = true;    // in m_entries
    bool settled = false;  // counted off m_held
};

// Starts no thread. A limit of 0 becomes 1, since Full() would otherwise be true from the start.
ConversionPool::ConversionPool(unsigned workers, std::size_t held)
    : m_workers(workers), m_limit(std::max<std::size_t>(held, 1))
{}

ConversionPool::~ConversionPool()
{
    {
        // Setting the flag under the lock keeps a worker from testing it just before and then
        // sleeping through the notification.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_queue.clear();
    }
    m_queued.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

bool ConversionPool::Full() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held >= m_limit;
}

bool ConversionPool::Holds(const ImageCacheKey& key, std::uint64_t owner)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return false;
    }
    // The owner is only raised, so the end of an earlier page cannot drop what a later one asked
    // for.
    found->second->owner = std::max(found->second->owner, owner);
    return true;
}

void ConversionPool::Submit(const ImageCacheKey& key, std::uint64_t owner, std::unique_ptr<ConversionWork> work)
{
    auto entry = std::make_shared<Entry>();
    entry->owner = owner;
    entry->work = std::move(work);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A key already held keeps its first entry, and the new work is discarded.
        if (!m_entries.emplace(key, entry).second) {
            return;
        }
        ++m_held;
        m_queue.push_back(entry);
    }
    // The workers start with the first conversion: a job that never hands one over (one image,
    // no images) runs as it would with none.
    if (m_threads.empty()) {
        m_threads.reserve(m_workers);
        for (unsigned i = 0; i < m_workers; ++i) {
            m_threads.emplace_back([this] { WorkerLoop(); });
        }
    }
    m_queued.notify_one();
}

void ConversionPool::Run(Entry& entry)
{
    ConversionWork& work = *entry.work;
    try {
        Matrix transform;
        if (transform.SetElements(work.m11, work.m12, work.m21, work.m22, 0.0f, 0.0f) == Ok) {
            RunConverterChain(work.converters, work.consumer.Get(), work.page.Get(), work.settings.get(),
                              std::move(work.image), transform, entry.outcome);
        }
    } catch (...) {
        // An exception leaving a worker thread would end the process, so a failed conversion
        // becomes a default outcome.
        entry.outcome = ChainOutcome{};
    }
    entry.work.reset();
}

bool ConversionPool::Take(const ImageCacheKey& key, ChainOutcome& outcome)
{
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto found = m_entries.find(key);
        if (found == m_entries.end()) {
            return false;
        }
        entry = found->second;
        m_entries.erase(found);
        entry->listed = false;
        if (!entry->started) {
            entry->started = true;
            // A listed entry that has not started is still queued, as both facts change under this
            // lock, so the search finds it.
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), entry));
        } else {
            m_finished.wait(lock, [&] { return entry->finished; });
        }
    }
    if (!entry->finished) {
        // Nobody has started it: waiting would only queue this page behind later ones.
        Run(*entry);
        std::lock_guard<std::mutex> lock(m_lock);
        entry->finished = true;
    }
    outcome = std::move(entry->outcome);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Settle(*entry);
    }
    // No lock is held here, so the callback may call Full and Submit.
    if (m_refill) {
        m_refill();
    }
    return true;
}

void ConversionPool::Settle(Entry& entry)
{
    // Counts an entry off once: a running one waits for its finish, a listed one for Take or
    // Forget.
    if (!entry.settled && !entry.listed && (entry.finished || !entry.started)) {
        entry.settled = true;
        --m_held;
    }
}

void ConversionPool::Forget(std::uint64_t owner)
{
    std::vector<std::shared_ptr<Entry>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const std::shared_ptr<Entry>& entry = it->second;
            if (entry->owner > owner) {
                ++it;
                continue;
            }
            entry->listed = false;
            if (!entry->started) {
                m_queue.erase(std::find(m_queue.begin(), m_queue.end(), entry));
            }
            // A running one is counted off by its worker.
            Settle(*entry);
            dropped.push_back(entry);
            it = m_entries.erase(it);
        }
    }
    // The images are freed here, outside the lock.
    dropped.clear();
}

void ConversionPool::WorkerLoop()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        GdiplusScope gdiplus;
        for (;;) {
            std::shared_ptr<Entry> entry;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping) {
                    break;
                }
                entry = std::move(m_queue.front());
                m_queue.pop_front();
                entry->started = true;
            }
            Run(*entry);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                entry->finished = true;
                Settle(*entry);  // forgotten while it ran
            }
            m_finished.notify_all();
        }
    }
    // S_FALSE from a repeated initialisation also has to be balanced. The GdiplusScope has ended
    // by now, while COM was still up.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

}  // namespace quilvane
