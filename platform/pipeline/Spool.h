// The spool: one unlinked temporary file that holds every part a filter writes (new pages,
// new images) and the markup the consumer generates, so memory does not grow with the job.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MarkupReader.h"

namespace qv::pipeline {

class Spool {
public:
    // Null with a reason when no temporary file can be made.
    static std::shared_ptr<Spool> Create(std::string* error);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The offset the bytes were stored at; false when the file cannot take them.
    bool Append(const void* bytes, std::size_t size, std::uint64_t* offset);
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    // Why the last refused write was refused, to end a failure's message: ": ..." or empty.
    std::string Reason() const;

private:
    Spool(int fd, std::uint64_t limit) : m_fd(fd), m_limit(limit) {}
    int m_fd = -1;
    std::uint64_t m_limit = 0;  // the job's largest output, taken when the spool is made
    std::uint64_t m_size = 0;
    bool m_pastLimit = false;
    mutable std::mutex m_lock;
};

// The bytes of one spooled part: ranges of the spool in order. Parts are written
// interleaved (an image is written while its page is), so one part may have several ranges.
class SpoolExtents {
public:
    explicit SpoolExtents(std::shared_ptr<Spool> spool) : m_spool(std::move(spool)) {}

    bool Append(const void* bytes, std::size_t size);
    std::uint64_t Size() const;
    std::unique_ptr<ByteSource> Open() const;

private:
    friend class SpoolSource;
    std::shared_ptr<Spool> m_spool;
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;  // offset, length
    std::uint64_t m_size = 0;
};

// Text built a piece at a time whose size grows with the job (a document's page list): past a
// small buffer it goes to the spool, so memory stays the same however long it gets.
class SpooledText {
public:
    explicit SpooledText(std::shared_ptr<Spool> spool) : m_spilled(std::move(spool)) {}

    // False when the spool cannot take the text (Spool::Reason says why).
    bool Append(std::string_view text);
    std::uint64_t Size() const { return m_spilled.Size() + m_pending.size(); }
    // head, the text, then tail. Every read fills the buffer but the last, as a MemorySource
    // over the whole text would, so what is built from it is the same byte for byte.
    std::unique_ptr<ByteSource> Open(std::string head, std::string tail) const;

private:
    // The buffer never grows past it: a spill comes before the text that would pass it.
    static constexpr std::size_t kBuffered = 16 * 1024;
    SpoolExtents m_spilled;
    std::string m_pending;
};

}  // namespace qv::pipeline
