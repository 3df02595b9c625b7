#include "ZipDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::pipeline {
namespace {

constexpr HRESULT kInvalidPackage = QvHresult(0x80070570u);
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLargestComment = 0xFFFF;

std::uint64_t Little(const unsigned char* bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

Status Corrupt(const std::string& what) { return {kInvalidPackage, "corrupt zip archive: " + what}; }

}  // namespace

Status ReadCentralDirectory(int fd, std::vector<DirectoryEntry>* entries)
{
    entries->clear();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return {kInvalidPackage, std::string("cannot read the package: ") + std::strerror(errno)};
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize < kEndSize) {
        return Corrupt("no end of central directory");
    }
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kLargestComment));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = fileSize - tailSize;
    if (!ReadAt(fd, tailStart, tail.data(), tail.size())) {
        return Corrupt("the end of central directory cannot be read");
    }
    // The last signature whose comment runs exactly to the end of the file (a comment may hold
    // the signature's bytes itself); failing that, the last signature, for files with bytes
    // after their comment.
    std::size_t end = 0;
    bool found = false;
    bool exact = false;
    for (std::size_t at = tailSize - kEndSize + 1; at-- > 0 && !exact;) {
        if (Little(&tail[at], 4) != kEndSignature) {
            continue;
        }
        exact = at + kEndSize + Little(&tail[at + 20], 2) == tailSize;
        if (!found || exact) {
            end = at;
            found = true;
        }
    }
    if (!found) {
        return Corrupt("no end of central directory");
    }
    const std::uint64_t endOffset = tailStart + end;
    std::uint64_t count = Little(&tail[end + 10], 2);
    std::uint64_t directorySize = Little(&tail[end + 12], 4);
    std::uint64_t declaredStart = Little(&tail[end + 16], 4);
    // The directory ends where the end record (or the ZIP64 end record) starts; counting back
    // from there also covers files with bytes before the archive.
    std::uint64_t directoryEnd = endOffset;
    if (endOffset >= 20) {
        unsigned char locator[20];
        if (ReadAt(fd, endOffset - 20, locator, sizeof locator) && Little(locator, 4) == kZip64LocatorSignature) {
            std::uint64_t recordOffset = Little(locator + 8, 8);
            unsigned char record[56];
            // The record sits right before the locator unless it carries extensible data.
            if (endOffset >= 76 && ReadAt(fd, endOffset - 76, record, sizeof record) &&
                Little(record, 4) == kZip64EndSignature) {
                recordOffset = endOffset - 76;
            } else if (!ReadAt(fd, recordOffset, record, sizeof record) || Little(record, 4) != kZip64EndSignature) {
                return Corrupt("the ZIP64 end of central directory cannot be read");
            }
            count = Little(record + 32, 8);
            directorySize = Little(record + 40, 8);
            declaredStart = Little(record + 48, 8);
            directoryEnd = recordOffset;
        }
    }
    if (directorySize > directoryEnd) {
        return Corrupt("the central directory does not fit in the file");
    }
    const std::uint64_t directoryStart = directoryEnd - directorySize;
    if (declaredStart > directoryStart) {
        return Corrupt("the central directory is not where the end record says");
    }
    // Bytes before the archive (a self-extractor's stub) shift every offset alike.
    const std::uint64_t archiveStart = directoryStart - declaredStart;
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!ReadAt(fd, directoryStart, directory.data(), directory.size())) {
        return Corrupt("the central directory cannot be read");
    }
    entries->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directorySize / 46)));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < 46 || Little(&directory[at], 4) != kCentralSignature) {
            return Corrupt("central directory entry " + std::to_string(i) + " cannot be read");
        }
        const std::size_t nameLength = Little(&directory[at + 28], 2);
        const std::size_t extraLength = Little(&directory[at + 30], 2);
        const std::size_t commentLength = Little(&directory[at + 32], 2);
        if (directory.size() - at - 46 < nameLength + extraLength + commentLength) {
            return Corrupt("central directory entry " + std::to_string(i) + " cannot be read");
        }
        DirectoryEntry entry;
        entry.rawName.assign(reinterpret_cast<const char*>(&directory[at + 46]), nameLength);
        std::uint64_t offset = Little(&directory[at + 42], 4);
        if (offset == 0xFFFFFFFFu) {
            // The ZIP64 extra field holds, in this order, only the values the record maxed out.
            const std::uint64_t size = Little(&directory[at + 24], 4);
            const std::uint64_t compressed = Little(&directory[at + 20], 4);
            std::size_t skip = (size == 0xFFFFFFFFu ? 8 : 0) + (compressed == 0xFFFFFFFFu ? 8 : 0);
            const unsigned char* extra = &directory[at + 46 + nameLength];
            bool found = false;
            for (std::size_t e = 0; e + 4 <= extraLength;) {
                const std::size_t id = Little(extra + e, 2);
                const std::size_t length = Little(extra + e + 2, 2);
                if (e + 4 + length > extraLength) {
                    break;
                }
                if (id == 0x0001 && skip + 8 <= length) {
                    offset = Little(extra + e + 4 + skip, 8);
                    found = true;
                    break;
                }
                e += 4 + length;
            }
            if (!found) {
                return Corrupt("central directory entry " + std::to_string(i) + " has no ZIP64 offset");
            }
        }
        entry.localHeaderOffset = archiveStart + offset;
        entries->push_back(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return {};
}

Status LocalDataOffset(int fd, std::uint64_t localHeaderOffset, std::uint64_t* dataOffset)
{
    unsigned char header[30];
    if (!ReadAt(fd, localHeaderOffset, header, sizeof header) || Little(header, 4) != kLocalSignature) {
        return Corrupt("a local header cannot be read");
    }
    *dataOffset = localHeaderOffset + 30 + Little(header + 26, 2) + Little(header + 28, 2);
    return {};
}

}  // namespace qv::pipeline
