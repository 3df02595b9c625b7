// A zip writer that streams: each entry goes to the file as it is added, and the central
// directory is spooled, so memory stays the same however many parts a package has. The
// file is written into an output file's scratch and appears under the target's name only at
// the commit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MarkupReader.h"
#include "Spool.h"
#include "qv/outputfile.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

// An entry copied as it is stored elsewhere: its method, checksum and sizes are known.
struct RawEntry {
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
};

// Probe: deflated when a fast deflate of the first 64 KiB shrinks them by a thirty-second at
// least, stored otherwise (for parts that may or may not hold compressed data already).
enum class Compression { Store, Deflate, Probe };

class ZipWriter {
public:
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Writes to the target's path; Commit makes the package appear there.
    static Status Create(const std::string& target, std::unique_ptr<ZipWriter>* writer);
    // Writes into an output the caller opened; Commit completes the package in it and the
    // caller commits the output (with others that must appear together).
    static Status Create(qv::OutputFile* output, std::unique_ptr<ZipWriter>* writer);

    // raw yields exactly entry.compressedSize bytes.
    Status AddRaw(const std::string& item, const RawEntry& entry, ByteSource& raw);
    // Copies a stored (method 0) or deflated (method 8) entry's bytes from a file, offset on,
    // in large blocks. They are checked as they pass: what they inflate to must have the
    // entry's size and CRC, or the entry fails naming the part.
    Status AddVerified(const std::string& item, const RawEntry& entry, int fd, std::uint64_t offset);
    // sizeHint: the bytes data will yield (entries that may pass 4 GB get ZIP64 fields).
    Status AddData(const std::string& item, ByteSource& data, std::uint64_t sizeHint, Compression compression);

    // Where the last entry added has its record in the spooled central directory, and the
    // item name of the entry whose record is there (false when it cannot be read).
    std::uint64_t LastRecord() const { return m_lastRecord; }
    bool ItemAt(std::uint64_t record, std::string* item) const;

    Status Commit();
    void Discard();

private:
    ZipWriter() = default;
    Status Write(const void* bytes, std::size_t size);
    Status Flush();
    Status WriteDirect(const char* bytes, std::size_t size);
    Status PatchAt(std::uint64_t offset, const std::string& bytes);
    Status Begin(const std::string& item, std::uint16_t method, const RawEntry& known, bool zip64,
                 std::uint64_t* headerOffset);
    Status Finish(const std::string& item, std::uint16_t method, const RawEntry& done, bool zip64,
                  std::uint64_t headerOffset, bool patch);

    static Status Begin(std::unique_ptr<qv::OutputFile> owned, qv::OutputFile* output,
                        std::unique_ptr<ZipWriter>* writer);

    std::unique_ptr<qv::OutputFile> m_owned;  // null when the caller commits
    qv::OutputFile* m_output = nullptr;
    std::string m_target;
    int m_fd = -1;
    std::uint64_t m_offset = 0;
    std::uint64_t m_limit = 0;  // the job's largest output, taken when the writer is made
    std::string m_buffer;
    std::unique_ptr<char[]> m_copyBlock;    // AddVerified's blocks
    std::unique_ptr<char[]> m_dataBuffers;  // AddData's input and output
    std::shared_ptr<Spool> m_directory;
    std::uint64_t m_directorySize = 0;
    std::uint64_t m_lastRecord = 0;
    mutable std::vector<unsigned char> m_records;  // ItemAt's block of the spooled directory
    mutable std::uint64_t m_recordsStart = 0;
    std::uint64_t m_entries = 0;
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    bool m_done = false;
};

}  // namespace qv::pipeline
