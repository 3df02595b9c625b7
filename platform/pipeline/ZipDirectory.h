// The central directory of a zip file read as the file holds it: the names (a NUL kept as
// it is), where each entry's data starts, and its sizes and checksum, ZIP64 fields
// resolved. The input package is read through this alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

struct DirectoryEntry {
    // The name as UTF-8 (code page 437 and Info-ZIP Unicode Path names decoded; a name with a
    // NUL as its bytes); valid during the visit only.
    std::string_view name;
    std::size_t storedNameLength = 0;     // the name's bytes in the file
    std::uint64_t localHeaderOffset = 0;  // from the start of the file
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint16_t flags = 0;   // the general purpose flags; bit 0: encrypted
    std::uint64_t record = 0;  // where its record starts, from the start of the directory
};

struct DirectoryFacts {
    std::uint64_t entries = 0;
    std::uint64_t nameBytes = 0;       // all names together
    std::uint64_t directoryStart = 0;  // no entry's data may reach past it
    std::uint64_t directorySize = 0;
    std::uint64_t archiveStart = 0;  // bytes before the archive shift every offset by this
};

// Visits every entry in directory order; the first failure of the visitor stops the walk and
// is returned. facts (may be null) is filled before the first visit.
Status ReadCentralDirectory(int fd, DirectoryFacts* facts,
                            const std::function<Status(std::uint64_t index, const DirectoryEntry&)>& visit);

// The directory read through a window of the file, so a long one is never held whole; records
// looked up in the order they are stored cost one read a window. Not for two threads at once.
class DirectoryWindow {
public:
    // block: how much is read at once when the window moves.
    DirectoryWindow(int fd, const DirectoryFacts& facts, std::size_t block)
        : m_fd(fd), m_start(facts.directoryStart), m_size(facts.directorySize), m_block(block)
    {}
    DirectoryWindow(int fd, std::uint64_t start, std::uint64_t size, std::size_t block)
        : m_fd(fd), m_start(start), m_size(size), m_block(block)
    {}

    std::uint64_t Size() const { return m_size; }
    // Bytes [at, at + size) of the directory, cut short where the directory ends; false when the
    // file cannot be read. The pointer holds until the next call.
    bool Get(std::uint64_t at, std::size_t size, const unsigned char** data, std::size_t* available);

private:
    int m_fd;
    std::uint64_t m_start;
    std::uint64_t m_size;
    std::size_t m_block;
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_bufferStart = 0;
};

// The entry whose record starts at `record` (DirectoryEntry::record) of a directory already
// walked, read through the window; its name lives in *storage.
Status ReadDirectoryEntry(DirectoryWindow& directory, const DirectoryFacts& facts, std::uint64_t record,
                          std::string* storage, DirectoryEntry* entry);

// Where the data of the entry whose local header is at the offset starts.
Status LocalDataOffset(int fd, std::uint64_t localHeaderOffset, std::uint64_t* dataOffset);

}  // namespace qv::pipeline
