#include "ZipDirectory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qv::pipeline {
namespace {

constexpr HRESULT kInvalidPackage = QvHresult(0x80070570u);
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kLargestComment = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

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

Status NoDirectory() { return {kInvalidPackage, "not a zip archive, or truncated: no central directory found"}; }

// Code page 437, the zip format's first encoding for names: the code points of bytes 0x80-0xFF.
constexpr std::uint16_t kCodePage437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Lead bytes and continuation bytes in the right numbers.
bool LooksLikeUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t more = lead < 0x80             ? 0
                                 : (lead & 0xE0) == 0xC0 ? 1
                                 : (lead & 0xF0) == 0xE0 ? 2
                                 : (lead & 0xF8) == 0xF0 ? 3
                                                         : 4;
        if (more == 4 || text.size() - i - 1 < more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The name as UTF-8. Flagged UTF-8 names are taken as they are; otherwise an Info-ZIP Unicode
// Path field whose checksum matches the name gives it, a name that is ASCII or reads as UTF-8
// is kept, and any other is code page 437. A name holding a NUL keeps its bytes, so it is
// judged as it is written. False when a name flagged UTF-8 is not.
bool DecodeName(std::string_view raw, bool flaggedUtf8, const unsigned char* extra, std::size_t extraLength,
                std::string* scratch, std::string_view* name)
{
    *name = raw;
    if (raw.find('\0') != std::string_view::npos) {
        return true;
    }
    if (flaggedUtf8) {
        return LooksLikeUtf8(raw);
    }
    for (std::size_t e = 0; e + 4 <= extraLength;) {
        const std::size_t id = Little(extra + e, 2);
        const std::size_t length = Little(extra + e + 2, 2);
        if (e + 4 + length > extraLength) {
            break;
        }
        if (id == 0x7075 && length >= 5 && extra[e + 4] == 1 &&
            Little(extra + e + 5, 4) ==
                crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()))) {
            const std::string_view unicode(reinterpret_cast<const char*>(extra + e + 9), length - 5);
            if (LooksLikeUtf8(unicode)) {
                *name = unicode;
                return true;
            }
        }
        e += 4 + length;
    }
    if (LooksLikeUtf8(raw)) {
        return true;
    }
    scratch->clear();
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(*scratch, byte < 0x80 ? byte : kCodePage437[byte - 0x80]);
    }
    *name = *scratch;
    return true;
}

// One record of the central directory at `at`; *next is where the following one starts.
Status ParseEntry(DirectoryWindow& directory, std::uint64_t at, std::uint64_t index, std::uint64_t archiveStart,
                  std::string* scratch, DirectoryEntry* entry, std::uint64_t* next)
{
    const auto unreadable = [&] {
        return Corrupt("central directory entry " + std::to_string(index) + " cannot be read");
    };
    const unsigned char* record = nullptr;
    std::size_t available = 0;
    if (!directory.Get(at, kCentralSize, &record, &available)) {
        return Corrupt("the central directory cannot be read");
    }
    if (available < kCentralSize || Little(record, 4) != kCentralSignature) {
        return unreadable();
    }
    const std::size_t nameLength = Little(record + 28, 2);
    const std::size_t extraLength = Little(record + 30, 2);
    const std::size_t commentLength = Little(record + 32, 2);
    // The comment is not read, only passed over.
    const std::size_t recordSize = kCentralSize + nameLength + extraLength;
    if (!directory.Get(at, recordSize, &record, &available)) {
        return Corrupt("the central directory cannot be read");
    }
    if (available < recordSize || directory.Size() - at < recordSize + commentLength) {
        return unreadable();
    }
    entry->record = at;
    entry->flags = static_cast<std::uint16_t>(Little(record + 8, 2));
    entry->method = static_cast<std::uint16_t>(Little(record + 10, 2));
    entry->crc = static_cast<std::uint32_t>(Little(record + 16, 4));
    entry->compressedSize = Little(record + 20, 4);
    entry->size = Little(record + 24, 4);
    const std::string_view rawName(reinterpret_cast<const char*>(record + kCentralSize), nameLength);
    // The window may move before the visitor sees the name: it is kept in scratch.
    std::string decoded;
    std::string_view name;
    if (!DecodeName(rawName, (entry->flags & 0x0800) != 0, record + kCentralSize + nameLength, extraLength, &decoded,
                    &name)) {
        return Corrupt("the name of central directory entry " + std::to_string(index) + " is not UTF-8");
    }
    scratch->assign(name);
    entry->name = *scratch;
    entry->storedNameLength = nameLength;
    std::uint64_t offset = Little(record + 42, 4);
    const bool disk = Little(record + 34, 2) == 0xFFFF;
    if (entry->size == kMax32 || entry->compressedSize == kMax32 || offset == kMax32 || disk) {
        // The ZIP64 extra field holds, in this order, only the values the record maxed out.
        std::uint64_t* const wanted[] = {entry->size == kMax32 ? &entry->size : nullptr,
                                         entry->compressedSize == kMax32 ? &entry->compressedSize : nullptr,
                                         offset == kMax32 ? &offset : nullptr};
        const unsigned char* extra = record + kCentralSize + nameLength;
        bool found = false;
        for (std::size_t e = 0; e + 4 <= extraLength && !found;) {
            const std::size_t id = Little(extra + e, 2);
            const std::size_t length = Little(extra + e + 2, 2);
            if (e + 4 + length > extraLength) {
                break;
            }
            if (id == 0x0001) {
                std::size_t field = 0;
                found = true;
                for (std::uint64_t* value : wanted) {
                    if (value == nullptr) {
                        continue;
                    }
                    if (field + 8 > length) {
                        found = false;
                        break;
                    }
                    *value = Little(extra + e + 4 + field, 8);
                    field += 8;
                }
                break;
            }
            e += 4 + length;
        }
        if (!found) {
            return Corrupt("central directory entry " + std::to_string(index) + " lacks its ZIP64 fields");
        }
    }
    if (offset > UINT64_MAX - archiveStart) {
        return unreadable();
    }
    entry->localHeaderOffset = archiveStart + offset;
    *next = at + recordSize + commentLength;
    return {};
}

}  // namespace

bool DirectoryWindow::Get(std::uint64_t at, std::size_t size, const unsigned char** data, std::size_t* available)
{
    if (at >= m_size) {
        *available = 0;
        return true;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - at));
    if (at < m_bufferStart || at + wanted > m_bufferStart + m_buffer.size()) {
        const std::size_t fill =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max(wanted, m_block), m_size - at));
        m_buffer.resize(fill);
        if (!ReadAt(m_fd, m_start + at, m_buffer.data(), fill)) {
            m_buffer.clear();
            return false;
        }
        m_bufferStart = at;
    }
    *data = m_buffer.data() + (at - m_bufferStart);
    *available = wanted;
    return true;
}

Status ReadCentralDirectory(int fd, DirectoryFacts* facts,
                            const std::function<Status(std::uint64_t index, const DirectoryEntry&)>& visit)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return {kInvalidPackage, std::string("cannot read the package: ") + std::strerror(errno)};
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize < kEndSize) {
        return NoDirectory();
    }
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kLargestComment));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = fileSize - tailSize;
    if (!ReadAt(fd, tailStart, tail.data(), tail.size())) {
        return {kInvalidPackage, std::string("cannot read the package: ") + std::strerror(errno)};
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
        return NoDirectory();
    }
    const std::uint64_t endOffset = tailStart + end;
    // A part of a split archive: what the other parts hold is not here. (A ZIP64 archive may
    // max the disk numbers out.)
    for (const int field : {4, 6}) {
        const std::uint64_t disk = Little(&tail[end + field], 2);
        if (disk != 0 && disk != 0xFFFF) {
            return Corrupt("split archives are not supported");
        }
    }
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
            } else if (recordOffset > endOffset - 20 || !ReadAt(fd, recordOffset, record, sizeof record) ||
                       Little(record, 4) != kZip64EndSignature) {
                return Corrupt("the ZIP64 end of central directory cannot be read");
            }
            if (Little(record + 16, 4) != 0 || Little(record + 20, 4) != 0) {
                return Corrupt("split archives are not supported");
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
    // Every entry takes 46 bytes at least: a count past that is a lie, caught before anything
    // is sized by it.
    if (count > directorySize / kCentralSize) {
        return Corrupt("the central directory cannot hold " + std::to_string(count) + " entries");
    }
    // Bytes before the archive (a self-extractor's stub) shift every offset alike.
    const std::uint64_t archiveStart = directoryStart - declaredStart;
    // Each part is later found again by where its record starts, kept in 32 bits.
    if (directorySize > kMax32) {
        return Corrupt("the central directory is larger than 4 GiB");
    }
    DirectoryWindow directory(fd, directoryStart, directorySize, 64 << 10);
    // A first walk checks the records and where their data lies, so the visitor sees only a
    // sound directory: each entry's local header and data (at least its name and stored bytes)
    // before the directory and clear of every other entry's.
    DirectoryFacts counted;
    counted.entries = count;
    counted.directoryStart = directoryStart;
    counted.directorySize = directorySize;
    counted.archiveStart = archiveStart;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // local header, end of data
    extents.reserve(static_cast<std::size_t>(count));
    DirectoryEntry entry;
    std::string scratch;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t next = 0;
        QV_RETURN_IF_FAILED(ParseEntry(directory, at, i, archiveStart, &scratch, &entry, &next));
        const std::uint64_t least = kLocalSize + entry.storedNameLength;
        if (entry.localHeaderOffset > directoryStart || directoryStart - entry.localHeaderOffset < least ||
            directoryStart - entry.localHeaderOffset - least < entry.compressedSize) {
            return Corrupt("the data of entry " + std::to_string(i) + " does not lie before the central directory");
        }
        extents.emplace_back(entry.localHeaderOffset, entry.localHeaderOffset + least + entry.compressedSize);
        counted.nameBytes += entry.name.size();
        at = next;
    }
    if (at != directorySize) {
        return Corrupt("the central directory holds more than its " + std::to_string(count) + " entries");
    }
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].first < extents[i - 1].second) {
            return Corrupt("two entries share their data");
        }
    }
    extents = {};
    if (facts != nullptr) {
        *facts = counted;
    }
    at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t next = 0;
        QV_RETURN_IF_FAILED(ParseEntry(directory, at, i, archiveStart, &scratch, &entry, &next));
        QV_RETURN_IF_FAILED(visit(i, entry));
        at = next;
    }
    return {};
}

Status ReadDirectoryEntry(DirectoryWindow& directory, const DirectoryFacts& facts, std::uint64_t record,
                          std::string* storage, DirectoryEntry* entry)
{
    std::uint64_t next = 0;
    return ParseEntry(directory, record, 0, facts.archiveStart, storage, entry, &next);
}

Status LocalDataOffset(int fd, std::uint64_t localHeaderOffset, std::uint64_t* dataOffset)
{
    unsigned char header[kLocalSize];
    if (!ReadAt(fd, localHeaderOffset, header, sizeof header) || Little(header, 4) != kLocalSignature) {
        return Corrupt("a local header cannot be read");
    }
    *dataOffset = localHeaderOffset + kLocalSize + Little(header + 26, 2) + Little(header + 28, 2);
    return {};
}

}  // namespace qv::pipeline
