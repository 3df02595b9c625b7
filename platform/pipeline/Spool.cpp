#include "Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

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
    return std::shared_ptr<Spool>(new Spool(fd));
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
    m_size += size;
    return true;
}

std::int64_t Spool::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    for (;;) {
        ssize_t rc = pread(m_fd, buffer, size, static_cast<off_t>(offset));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        return rc;
    }
}

bool SpoolExtents::Append(const void* bytes, std::size_t size)
{
    if (size == 0) {
        return true;
    }
    std::uint64_t offset = 0;
    if (!m_spool->Append(bytes, size, &offset)) {
        return false;
    }
    std::lock_guard lock(m_lock);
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
        while (filled < size && m_range < m_ranges.size()) {
            auto [offset, length] = m_ranges[m_range];
            std::uint64_t left = length - m_within;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size - filled));
            std::int64_t got = m_spool->ReadAt(offset + m_within, out + filled, want);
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

}  // namespace qv::pipeline
