/*
 * Stores output in a temporary file and gives it back through ByteSource readers. SpoolExtents
 * appends to a shared Spool and notes where its bytes landed, and SpooledText puts a small memory
 * buffer in front of that. Opening a reader takes a snapshot, so later appends do not show up in
 * it. Extents and readers share ownership of the Spool, and the file is closed when the last owner
 * lets go.
 */
#include "Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qv/pipelinehost.h"

namespace qv::pipeline {

std::shared_ptr<Spool> Spool::Create(std::string* error)
{
    std::error_code failure;
    std::filesystem::path folder = std::filesystem::temp_directory_path(failure);
    if (failure) {
        if (error != nullptr) {
            *error = "no temporary folder for the spool file: " + failure.message();
        }
        return nullptr;
    }
    std::string pattern = (folder / "quilvane-spool-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        if (error != nullptr) {
            *error = "cannot create a spool file in " + folder.string() + ": " + std::strerror(errno);
        }
        return nullptr;
    }
    // Unlinked at once: nothing is left behind however the process ends.
    unlink(pattern.c_str());
    // The limit covers everything written to this file, all parts together, and stays fixed even
    // if SetLimits is called later.
    return std::shared_ptr<Spool>(new Spool(fd, GetLimits().maxOutputBytes));
}

Spool::~Spool()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool Spool::Append(const void* bytes, std::size_t size, std::uint64_t* offset)
{
    std::lock_guard lock(m_lock);
    *offset = m_size;
    // The first test keeps the subtraction from wrapping below zero. With a limit of 100 and 90
    // bytes stored, 10 more fit (90 > 90 is false) and 20 do not (90 > 80).
    if (size > m_limit || m_size > m_limit - size) {
        m_pastLimit = true;  // past the largest output: the write fails as a full medium would
        return false;
    }
    auto* data = static_cast<const char*>(bytes);
    std::size_t written = 0;
    while (written < size) {
        ssize_t rc = pwrite(m_fd, data + written, size - written, static_cast<off_t>(m_size + written));
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(rc);
    }
    // Advanced only after the last byte is written, so after a failure the next write starts at
    // the same offset and covers the partial bytes.
    m_size += size;
    return true;
}

std::string Spool::Reason() const
{
    std::lock_guard lock(m_lock);
    return m_pastLimit ? ": the job's output is past the limit of " + std::to_string(m_limit) + " bytes"
                       : std::string();
}

std::int64_t Spool::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    for (;;) {
        // Passing the offset leaves the shared file position alone, so readers need no lock
        // against each other or against Append. The result may be shorter than asked for.
        ssize_t rc = pread(m_fd, buffer, size, static_cast<off_t>(offset));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        return rc;
    }
}

bool SpoolExtents::Append(const void* bytes, std::size_t size)
{
    // An empty range must not be recorded: SpoolSource would read 0 bytes for it and take that for
    // a failure.
    if (size == 0) {
        return true;
    }
    std::uint64_t offset = 0;
    if (!m_spool->Append(bytes, size, &offset)) {
        return false;
    }
    std::lock_guard lock(m_lock);
    // Bytes that directly follow the last range extend it: (0, 100) plus 50 at offset 100 becomes
    // (0, 150). If another part wrote 30 bytes in between, the offset is 130 and a second range
    // (130, 50) is added.
    if (!m_ranges.empty() && m_ranges.back().first + m_ranges.back().second == offset) {
        m_ranges.back().second += size;
    } else {
        m_ranges.emplace_back(offset, size);
    }
    m_size += size;
    return true;
}

std::uint64_t SpoolExtents::Size() const
{
    std::lock_guard lock(m_lock);
    return m_size;
}

// Stays outside the unnamed namespace because SpoolExtents names it as a friend, which is what
// lets it copy the private ranges.
class SpoolSource final : public ByteSource {
public:
    explicit SpoolSource(const SpoolExtents& extents) : m_spool(extents.m_spool)
    {
        std::lock_guard lock(extents.m_lock);
        m_ranges = extents.m_ranges;
    }
    std::int64_t Read(void* buffer, std::size_t size) override
    {
        auto* out = static_cast<char*>(buffer);
        std::size_t filled = 0;
        // Carries on across range borders: with (0, 100) and (130, 50), a read of 120 takes 100
        // bytes at 0 and 20 at 130, the next returns the last 30, and the one after that 0.
        while (filled < size && m_range < m_ranges.size()) {
            auto [offset, length] = m_ranges[m_range];
            std::uint64_t left = length - m_within;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - filled));
            std::int64_t got = m_spool->ReadAt(offset + m_within, out + filled, want);
            // Ranges are recorded only after their bytes are written, so even an end of file is an
            // error here.
            if (got <= 0) {
                return -1;
            }
            filled += static_cast<std::size_t>(got);
            m_within += static_cast<std::uint64_t>(got);
            if (m_within == length) {
                ++m_range;
                m_within = 0;
            }
        }
        return static_cast<std::int64_t>(filled);
    }
    std::string Error() const override { return "cannot read the spool file"; }

private:
    std::shared_ptr<Spool> m_spool;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;
    std::size_t m_range = 0;
    std::uint64_t m_within = 0;
};

std::unique_ptr<ByteSource> SpoolExtents::Open() const { return std::make_unique<SpoolSource>(*this); }

bool SpooledText::Append(std::string_view text)
{
    // The pending text is stored first to keep the order. With 16000 bytes pending, 500 more spill
    // the 16000 and leave 500 buffered; a piece longer than 16384 bytes goes straight to the
    // spool.
    if (m_pending.size() + text.size() > kBuffered) {
        const bool stored = m_spilled.Append(m_pending.data(), m_pending.size());
        m_pending.clear();
        if (!stored) {
            return false;
        }
        if (text.size() > kBuffered) {
            return m_spilled.Append(text.data(), text.size());
        }
    }
    m_pending.append(text);
    return true;
}

namespace {

// The position m_piece runs through the head (0), the spilled text (1), the pending text (2) and
// the tail (3); 4 means that everything has been read.
class JoinedSource final : public ByteSource {
public:
    JoinedSource(std::string head, std::unique_ptr<ByteSource> middle, std::string pending, std::string tail)
        : m_head(std::move(head)), m_middle(std::move(middle)), m_pending(std::move(pending)), m_tail(std::move(tail))
    {}
    std::int64_t Read(void* buffer, std::size_t size) override
    {
        auto* out = static_cast<char*>(buffer);
        std::size_t filled = 0;
        while (filled < size && m_piece < 4) {
            if (m_piece == 1) {
                const std::int64_t got = m_middle->Read(out + filled, size - filled);
                if (got < 0) {
                    return -1;
                }
                // Zero marks the end of the spilled text. The loop then goes on with the pending
                // text in the same call, so a read is not cut short at the join.
                if (got == 0) {
                    ++m_piece;
                }
                filled += static_cast<std::size_t>(got);
                continue;
            }
            const std::string& text = m_piece == 0 ? m_head : m_piece == 2 ? m_pending : m_tail;
            const std::size_t count = std::min(size - filled, text.size() - m_within);
            std::memcpy(out + filled, text.data() + m_within, count);
            filled += count;
            m_within += count;
            // True at once for an empty piece, which is how an empty head or tail is passed over.
            if (m_within == text.size()) {
                ++m_piece;
                m_within = 0;
            }
        }
        return static_cast<std::int64_t>(filled);
    }
    // The other three pieces are in memory, so a failed read can only come from the spooled one.
    std::string Error() const override { return m_middle->Error(); }

private:
    std::string m_head;
    std::unique_ptr<ByteSource> m_middle;
    std::string m_pending;
    std::string m_tail;
    int m_piece = 0;
    std::size_t m_within = 0;
};

}  // namespace

std::unique_ptr<ByteSource> SpooledText::Open(std::string head, std::string tail) const
{
    return std::make_unique<JoinedSource>(std::move(head), m_spilled.Open(), m_pending, std::move(tail));
}

}  // namespace qv::pipeline
