/*
 * Writes a zip archive front to back: an item's local header and data go to the output, while its
 * central directory record goes to a spool that is copied in behind the last item. Items arrive
 * ready compressed (AddRaw, AddVerified) or as plain bytes (AddData), and these three methods run
 * Begin, the data, then Finish. They share one write buffer, where m_offset counts the bytes
 * already in the file, so the current position is m_offset plus the buffered bytes. Commit must
 * come last, since it writes the directory and end records; a writer destroyed before that
 * discards its output.
 */
#include "ZipWriter.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace qv::pipeline {
namespace {

constexpr HRESULT kWriteFault = STG_E_WRITEFAULT;
// Doubles as the ZIP marker meaning that the real value is in a ZIP64 field, so a value equal to
// it counts as too large as well.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Besides the write buffer's capacity, this is the size from which Write stops collecting data and
// sends it out at once.
constexpr std::size_t kBufferSize = 1 << 16;
// Blocks of unchanged data stay in the processor's cache between the read, the check and
// the write.
constexpr std::size_t kCopyBlock = 256 << 10;
constexpr HRESULT kDamaged = QvHresult(0x80070570u);  // the file or directory is corrupted
// Deflate may grow data a little; parts this large get ZIP64 fields before their size is known.
constexpr std::uint64_t kZip64Threshold = 0xF0000000u;

constexpr std::size_t kProbeBytes = 64 << 10;

// The bytes a probe read first, then the rest of the source.
class PrefixedSource final : public ByteSource {
public:
    // Takes over the prefix but only refers to the rest, which must outlive this object.
    PrefixedSource(std::vector<char> prefix, ByteSource& rest) : m_prefix(std::move(prefix)), m_rest(rest) {}

    std::int64_t Read(void* buffer, std::size_t size) override
    {
        // A read never joins prefix and rest: it may return fewer bytes than asked at the seam,
        // which is fine for callers that read until they get 0.
        if (m_position < m_prefix.size()) {
            const std::size_t n = std::min(size, m_prefix.size() - m_position);
            std::memcpy(buffer, m_prefix.data() + m_position, n);
            m_position += n;
            return static_cast<std::int64_t>(n);
        }
        return m_rest.Read(buffer, size);
    }

    std::string Error() const override { return m_rest.Error(); }

private:
    std::vector<char> m_prefix;
    std::size_t m_position = 0;
    ByteSource& m_rest;
};

// Whether a fast deflate of the bytes shrinks them by a thirty-second at least; a few
// kilobytes are always deflated, where the cost is nothing.
bool DeflatesWell(const std::vector<char>& bytes)
{
    // An empty prefix also lands here, so a probed part with a size hint of 0 is deflated.
    if (bytes.size() < 4096) {
        return true;
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    if (compressor == nullptr) {
        return true;
    }
    // The output buffer is itself the test: libdeflate returns 0 when the result does not fit. For
    // 65536 bytes the room is 65536 - 2048 = 63488, so anything that deflates to more counts as
    // not worth it.
    std::vector<char> out(bytes.size() - bytes.size() / 32);
    const std::size_t made =
        libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return made != 0;
}

// Zip fields are little-endian, so the low byte goes first whatever the processor's own order; the
// wider versions build on this one.
void Put16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, static_cast<std::uint32_t>(value & kMax32));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}
// Values from 0xFFFFFFFF up become the marker. Finish and Commit use the same bound to decide on
// ZIP64 fields, and the two must agree or a reader would find a marker without its value.
std::uint32_t Clamp32(std::uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value); }

}  // namespace

ZipWriter::~ZipWriter() { Discard(); }

Status ZipWriter::Create(const std::string& target, std::unique_ptr<ZipWriter>* writer)
{
    std::string problem;
    std::unique_ptr<qv::OutputFile> output = qv::OutputFile::Open(target, &problem);
    if (output == nullptr) {
        return {kWriteFault, problem};
    }
    // Taken before the call because the move could empty the unique_ptr before get() is evaluated
    // among the same arguments.
    qv::OutputFile* borrowed = output.get();
    return Begin(std::move(output), borrowed, writer);
}

// Here the caller keeps ownership: m_owned stays null, so Commit writes the archive but does not
// commit the output file itself.
Status ZipWriter::Create(qv::OutputFile* output, std::unique_ptr<ZipWriter>* writer)
{
    if (output == nullptr || output->Descriptor() < 0) {
        return {E_INVALIDARG, "no output file"};
    }
    return Begin(nullptr, output, writer);
}

Status ZipWriter::Begin(std::unique_ptr<qv::OutputFile> owned, qv::OutputFile* output,
                        std::unique_ptr<ZipWriter>* writer)
{
    std::unique_ptr<ZipWriter> made(new ZipWriter());
    // m_output is set for both kinds of output, m_owned only when the writer opened the file. When
    // both are set they name the same object.
    made->m_owned = std::move(owned);
    made->m_output = output;
    made->m_target = output->Name() == "-" ? std::string("standard output") : output->Name();
    made->m_fd = output->Descriptor();
    std::string error;
    // Directory records are spooled rather than kept in memory, as they can only be written once
    // all items are out.
    made->m_directory = Spool::Create(&error);
    if (made->m_directory == nullptr) {
        return {kWriteFault, error};
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // DOS time has 5 bits of hours, 6 of minutes and 5 of two-second steps: 13:45:30 gives 13<<11
    // | 45<<5 | 15 = 28079. One stamp is taken here and used for all items.
    made->m_dosTime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // DOS years count from 1980 and tm_year from 1900, so 2024 is stored as 124 - 80 = 44. An
    // earlier clock is held at 1980, as the field has no negative years.
    made->m_dosDate = static_cast<std::uint16_t>(((std::max(local.tm_year, 80) - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                                 local.tm_mday);
    made->m_buffer.reserve(kBufferSize);
    made->m_limit = GetLimits().maxOutputBytes;
    *writer = std::move(made);
    return {};
}

Status ZipWriter::Write(const void* bytes, std::size_t size)
{
    // The largest output a job may write: past it the job fails as on a full medium.
    const std::uint64_t limit = m_limit;
    const std::uint64_t written = m_offset + m_buffer.size();
    // Testing size against the limit first keeps limit - size from wrapping. With a limit of 100
    // and 90 written, 10 more bytes pass (90 > 90 is false) and 11 are refused (90 > 89).
    if (size > limit || written > limit - size) {
        return {STG_E_MEDIUMFULL, "the job's output is past the limit of " + std::to_string(limit) + " bytes"};
    }
    const char* data = static_cast<const char*>(bytes);
    // Buffered bytes must go out before larger data that follows them, or the order in the file
    // would change.
    if (m_buffer.size() + size > kBufferSize) {
        QV_RETURN_IF_FAILED(Flush());
    }
    // The buffer is empty at this point: had it held even one byte, the sum above would have
    // passed kBufferSize and flushed it. So assign overwrites nothing.
    if (size >= kBufferSize) {
        m_buffer.assign(data, size);
        return Flush();
    }
    m_buffer.append(data, size);
    return {};
}

// Writes at explicit positions, so the descriptor's own file position plays no part. m_offset
// moves and the buffer empties only after the last byte is written; a failure leaves both as they
// were.
Status ZipWriter::Flush()
{
    std::size_t written = 0;
    while (written < m_buffer.size()) {
        ssize_t rc =
            pwrite(m_fd, m_buffer.data() + written, m_buffer.size() - written, static_cast<off_t>(m_offset + written));
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {kWriteFault, "cannot write " + m_target + ": " + std::strerror(errno)};
        }
        // pwrite may take only part of the data; the loop goes on from there.
        written += static_cast<std::size_t>(rc);
    }
    m_offset += m_buffer.size();
    m_buffer.clear();
    return {};
}

// Overwrites bytes already passed to Write, without changing the archive's length or m_offset.
Status ZipWriter::PatchAt(std::uint64_t offset, const std::string& bytes)
{
    // A small entry's header is usually still in the buffer: patch it there.
    if (offset >= m_offset && offset + bytes.size() <= m_offset + m_buffer.size()) {
        m_buffer.replace(static_cast<std::size_t>(offset - m_offset), bytes.size(), bytes);
        return {};
    }
    // The range is at least partly in the file, and the rest of it could still be in the buffer.
    // Flushing first keeps a later flush from writing old bytes over the patch.
    QV_RETURN_IF_FAILED(Flush());
    if (pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
        return {kWriteFault, "cannot write " + m_target + ": " + std::strerror(errno)};
    }
    return {};
}

// Writes the local header and reports where it starts, which Finish needs for patching and for the
// directory record. AddData passes an empty RawEntry, so CRC and sizes are zeros until Finish
// patches them; the other two callers know the values already.
Status ZipWriter::Begin(const std::string& item, std::uint16_t method, const RawEntry& known, bool zip64,
                        std::uint64_t* headerOffset)
{
    *headerOffset = m_offset + m_buffer.size();
    std::string header;
    Put32(header, 0x04034b50);
    Put16(header, zip64 ? 45 : 20);
    Put16(header, 1u << 11);  // names are UTF-8
    Put16(header, method);
    Put16(header, m_dosTime);
    Put16(header, m_dosDate);
    Put32(header, known.crc);
    Put32(header, zip64 ? kMax32 : static_cast<std::uint32_t>(known.compressedSize));
    Put32(header, zip64 ? kMax32 : static_cast<std::uint32_t>(known.size));
    Put16(header, static_cast<std::uint32_t>(item.size()));
    // The ZIP64 extra field takes 2 bytes of id, 2 of length and two 8-byte sizes: 20 in all.
    Put16(header, zip64 ? 20 : 0);
    header += item;
    if (zip64) {
        Put16(header, 0x0001);
        Put16(header, 16);
        // The order is fixed, inflated size before compressed size, the reverse of the 32-bit
        // fields above. Finish patches them in this same order.
        Put64(header, known.size);
        Put64(header, known.compressedSize);
    }
    return Write(header.data(), header.size());
}

// Completes an item whose data is already written: patches the local header if asked, then spools
// the directory record. An item that fails before this call gets no record.
Status ZipWriter::Finish(const std::string& item, std::uint16_t method, const RawEntry& done, bool zip64,
                         std::uint64_t headerOffset, bool patch)
{
    if (patch) {
        std::string sizes;
        Put32(sizes, done.crc);
        Put32(sizes, zip64 ? kMax32 : static_cast<std::uint32_t>(done.compressedSize));
        Put32(sizes, zip64 ? kMax32 : static_cast<std::uint32_t>(done.size));
        // The CRC follows 14 bytes of signature, version, flags, method, time and date, and the
        // two sizes come right after it, so one 12-byte patch covers all three.
        QV_RETURN_IF_FAILED(PatchAt(headerOffset + 14, sizes));
        if (zip64) {
            std::string extra;
            Put64(extra, done.size);
            Put64(extra, done.compressedSize);
            // Skips the 30 fixed bytes, the name, and the extra field's 4 bytes of id and length.
            // For a 10-byte name the sizes start 44 bytes into the header.
            QV_RETURN_IF_FAILED(PatchAt(headerOffset + 30 + item.size() + 4, extra));
        }
    }
    std::string extra;
    // Unlike the local header, the directory's extra field holds just the values that overflow, in
    // the order size, compressed size, offset. A small item that starts 5 GiB in gets only the
    // offset: 8 bytes, or 12 with id and length.
    if (done.size >= kMax32 || done.compressedSize >= kMax32 || headerOffset >= kMax32) {
        std::string fields;
        if (done.size >= kMax32) {
            Put64(fields, done.size);
        }
        if (done.compressedSize >= kMax32) {
            Put64(fields, done.compressedSize);
        }
        if (headerOffset >= kMax32) {
            Put64(fields, headerOffset);
        }
        Put16(extra, 0x0001);
        Put16(extra, static_cast<std::uint32_t>(fields.size()));
        extra += fields;
    }
    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, (3u << 8) | 45);  // made on Unix, ZIP64-capable
    // An item with ZIP64 fields in its local header asks for version 4.5 even when its directory
    // record needs none.
    Put16(record, extra.empty() && !zip64 ? 20 : 45);
    Put16(record, 1u << 11);
    Put16(record, method);
    Put16(record, m_dosTime);
    Put16(record, m_dosDate);
    Put32(record, done.crc);
    Put32(record, Clamp32(done.compressedSize));
    Put32(record, Clamp32(done.size));
    Put16(record, static_cast<std::uint32_t>(item.size()));
    Put16(record, static_cast<std::uint32_t>(extra.size()));
    Put16(record, 0);  // comment
    Put16(record, 0);  // disk
    Put16(record, 0);  // internal attributes
    // The upper half holds the Unix mode: a regular file, readable by all and writable by its
    // owner.
    Put32(record, 0100644u << 16);
    Put32(record, Clamp32(headerOffset));
    record += item;
    record += extra;
    std::uint64_t at = 0;
    if (!m_directory->Append(record.data(), record.size(), &at)) {
        return {kWriteFault, "cannot spool the central directory"};
    }
    // The record's place in the spool, the same kind of offset that ItemAt takes.
    m_lastRecord = at;
    m_directorySize += record.size();
    ++m_entries;
    return {};
}

// Reads an item's name back from its spooled directory record. The block it keeps stays valid
// while items are added, because records are only appended.
bool ZipWriter::ItemAt(std::uint64_t record, std::string* item) const
{
    // Records asked for in the order they were written are read a block at a time.
    const auto within = [&](std::uint64_t at, std::size_t size) {
        return at >= m_recordsStart && at - m_recordsStart + size <= m_records.size();
    };
    if (!within(record, 46)) {
        // Reads up to 4096 bytes but never past the spool's end. A record offset at or beyond the
        // end gives 0, which the 46-byte minimum of a record then rejects.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(4096, m_directorySize - std::min(record, m_directorySize)));
        m_records.resize(want);
        if (want < 46 || m_directory->ReadAt(record, m_records.data(), want) != static_cast<std::int64_t>(want)) {
            // Emptied so that a half-filled block is not taken for good data by the next call.
            m_records.clear();
            return false;
        }
        m_recordsStart = record;
    }
    const unsigned char* header = m_records.data() + (record - m_recordsStart);
    // Bytes 28 and 29 of a directory record hold the name's length, low byte first.
    const std::size_t length = header[28] | static_cast<std::size_t>(header[29]) << 8;
    if (46 + length > m_directorySize - record) {
        return false;
    }
    if (within(record, 46 + length)) {
        item->assign(reinterpret_cast<const char*>(header) + 46, length);
        return true;
    }
    // The name runs past the block's end, so it is read straight from the spool and the block is
    // left as it is.
    item->resize(length);
    return m_directory->ReadAt(record + 46, item->data(), length) == static_cast<std::int64_t>(length);
}

// Copies data that is already compressed, taking method, CRC and sizes from the entry. Only the
// number of bytes is compared with the entry, since the header with those sizes is already
// written.
Status ZipWriter::AddRaw(const std::string& item, const RawEntry& entry, ByteSource& raw)
{
    bool zip64 = entry.size >= kMax32 || entry.compressedSize >= kMax32;
    std::uint64_t header = 0;
    QV_RETURN_IF_FAILED(Begin(item, entry.method, entry, zip64, &header));
    std::vector<char> buffer(kBufferSize);
    std::uint64_t copied = 0;
    for (;;) {
        std::int64_t got = raw.Read(buffer.data(), buffer.size());
        if (got < 0) {
            return {STG_E_READFAULT, raw.Error()};
        }
        if (got == 0) {
            break;
        }
        copied += static_cast<std::uint64_t>(got);
        QV_RETURN_IF_FAILED(Write(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (copied != entry.compressedSize) {
        return {STG_E_READFAULT, "/" + item + " is shorter than its stored size"};
    }
    return Finish(item, entry.method, entry, zip64, header, false);
}

// Writes past the buffer, so the buffer must be empty or its bytes would later land after these.
// It does not test the output limit; the caller does that beforehand.
Status ZipWriter::WriteDirect(const char* bytes, std::size_t size)
{
    // m_offset advances with each partial write, unlike in Flush, so it is also the position of
    // the next one.
    for (std::size_t written = 0; written < size;) {
        const ssize_t rc = pwrite(m_fd, bytes + written, size - written, static_cast<off_t>(m_offset));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return {kWriteFault, "cannot write " + m_target + ": " + std::strerror(rc < 0 ? errno : ENOSPC)};
        }
        written += static_cast<std::size_t>(rc);
        m_offset += static_cast<std::uint64_t>(rc);
    }
    return {};
}

// Copies an item's stored bytes from another file unchanged while checking that they inflate to
// the declared size and CRC. Blocks are written as the check goes along, so a failure can leave
// the header and part of the data in the output, without a directory record.
Status ZipWriter::AddVerified(const std::string& item, const RawEntry& entry, int fd, std::uint64_t offset)
{
    if (entry.method != 0 && entry.method != 8) {
        return {E_INVALIDARG, "/" + item + " uses a compression method that cannot be checked"};
    }
    const std::string name = "/" + item;
    const Status badCrc{kDamaged, name + " is damaged: its data fails its CRC check"};
    const Status broken{kDamaged, name + " is damaged: its deflated data is broken"};
    const Status tooLong{kDamaged, name + " inflates past its declared size"};
    const Status tooShort{kDamaged, name + " is shorter than its declared size"};
    // Stored data is its own inflated form, so the two sizes must match.
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        return {kDamaged, name + " is damaged: its stored size differs from its declared size"};
    }
    bool zip64 = entry.size >= kMax32 || entry.compressedSize >= kMax32;
    std::uint64_t header = 0;
    QV_RETURN_IF_FAILED(Begin(item, entry.method, entry, zip64, &header));
    // Sends the header out ahead of the data that WriteDirect puts straight into the file, and
    // makes m_offset exact for the limit test.
    QV_RETURN_IF_FAILED(Flush());
    if (entry.compressedSize > m_limit || m_offset > m_limit - entry.compressedSize) {
        return {STG_E_MEDIUMFULL, "the job's output is past the limit of " + std::to_string(m_limit) + " bytes"};
    }
    z_stream stream{};
    const bool deflated = entry.method == 8;
    // Negative window bits select raw deflate, without zlib's header and checksum, as zip items
    // hold it.
    if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return {E_OUTOFMEMORY, "cannot start inflating /" + item};
    }
    // Releases the inflater on every return below; for a stored item it was never set up, so there
    // is nothing to release.
    struct End {
        z_stream* stream;
        bool active;
        ~End()
        {
            if (active) {
                inflateEnd(stream);
            }
        }
    } end{&stream, deflated};
    // Large blocks keep system calls few; deflated data is inflated into a scratch buffer
    // only to be counted and checked.
    if (!m_copyBlock) {
        m_copyBlock.reset(new char[kCopyBlock]);  // kept for the job, never cleared
    }
    char* const block = m_copyBlock.get();
    // One byte more than declared, up to 256 KiB: an item of 100 bytes gets 101, and an empty one
    // still gets 1 so that inflate has room to work.
    std::vector<Bytef> scratch(
        deflated ? static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize * 4, entry.size + 1)) : 0);
    // libdeflate's CRC uses the processor's carry-less multiply: several times zlib's speed,
    // which matters when every byte of a large job is checked.
    std::uint32_t crc = 0;
    std::uint64_t inflated = 0;
    bool ended = !deflated;
    for (std::uint64_t done = 0; done < entry.compressedSize;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, entry.compressedSize - done));
        const ssize_t got = pread(fd, block, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {STG_E_READFAULT, got < 0 ? "cannot read " + name + ": " + std::strerror(errno)
                                             : name + " is shorter than its stored size"};
        }
        const auto size = static_cast<std::size_t>(got);
        if (!deflated) {
            crc = libdeflate_crc32(crc, block, size);
            inflated += size;
        } else {
            if (ended) {
                return broken;  // bytes after the end of the deflated stream
            }
            stream.next_in = reinterpret_cast<Bytef*>(block);
            stream.avail_in = static_cast<uInt>(size);
            // Ends when the block is used up, not when all its output is out. Output that found no
            // room comes with the next block, or in the loop after the last one.
            while (stream.avail_in > 0 && !ended) {
                stream.next_out = scratch.data();
                stream.avail_out = static_cast<uInt>(scratch.size());
                const int rc = inflate(&stream, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END) {
                    return broken;
                }
                const std::size_t produced = scratch.size() - stream.avail_out;
                crc = libdeflate_crc32(crc, scratch.data(), produced);
                inflated += produced;
                ended = rc == Z_STREAM_END;
            }
            // The deflated stream must end exactly where the stored data does: this catches extra
            // bytes in the same block, the test above those in a later one.
            if (ended && stream.avail_in > 0) {
                return broken;
            }
        }
        if (inflated > entry.size) {
            return tooLong;
        }
        // The block written is the one in memory that was just checked; the file is not read a
        // second time.
        QV_RETURN_IF_FAILED(WriteDirect(block, size));
        done += size;
    }
    // A deflated stream may end with output still held back.
    while (deflated && !ended) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int rc = inflate(&stream, Z_FINISH);
        const std::size_t produced = scratch.size() - stream.avail_out;
        crc = libdeflate_crc32(crc, scratch.data(), produced);
        inflated += produced;
        if (rc == Z_STREAM_END) {
            // No output and no end of stream means the data stops too early. While output still
            // comes, the loop goes on, so it cannot run without progress.
            ended = true;
        } else if (produced == 0) {
            return broken;
        }
    }
    if (inflated > entry.size) {
        return tooLong;
    }
    if (inflated < entry.size) {
        return tooShort;
    }
    if (static_cast<std::uint32_t>(crc) != entry.crc) {
        return badCrc;
    }
    return Finish(item, entry.method, entry, zip64, header, false);
}

// Compresses or stores a source whose final size is not known for certain. The size hint decides
// the ZIP64 fields and the deflate window; the true sizes and CRC are counted on the way and
// patched into the header at the end.
Status ZipWriter::AddData(const std::string& item, ByteSource& data, std::uint64_t sizeHint, Compression compression)
{
    if (compression == Compression::Probe) {
        // A hint below 64 KiB shortens the probe, so no more is read here than the part is said to
        // hold.
        std::vector<char> prefix(static_cast<std::size_t>(std::min<std::uint64_t>(kProbeBytes, sizeHint)));
        std::size_t filled = 0;
        while (filled < prefix.size()) {
            const std::int64_t got = data.Read(prefix.data() + filled, prefix.size() - filled);
            if (got < 0) {
                return {STG_E_READFAULT, data.Error()};
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        prefix.resize(filled);
        const Compression chosen = DeflatesWell(prefix) ? Compression::Deflate : Compression::Store;
        // The source cannot be rewound, so the bytes already read are put back in front of it. The
        // choice is never Probe, so the call below goes just one level deep.
        PrefixedSource rest(std::move(prefix), data);
        return AddData(item, rest, sizeHint, chosen);
    }
    bool zip64 = sizeHint >= kZip64Threshold;
    std::uint16_t method = compression == Compression::Deflate ? 8 : 0;
    std::uint64_t header = 0;
    QV_RETURN_IF_FAILED(Begin(item, method, RawEntry{}, zip64, &header));
    // Small parts (relationships, lists) get a window and hash table of their own size:
    // setting up the full ones costs more than deflating a few hundred bytes.
    int windowBits = 9;
    while (windowBits < MAX_WBITS && (std::uint64_t{1} << windowBits) < sizeHint) {
        ++windowBits;
    }
    int memoryLevel = std::max(1, std::min(8, windowBits - 7));
    z_stream stream{};
    if (method == 8 && deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, memoryLevel,
                                    Z_DEFAULT_STRATEGY) != Z_OK) {
        return {E_OUTOFMEMORY, "cannot start deflating /" + item};
    }
    struct End {
        z_stream* stream;
        bool active;
        ~End()
        {
            if (active) {
                deflateEnd(stream);
            }
        }
    } end{&stream, method == 8};
    RawEntry done;
    done.method = method;
    std::uint32_t crc = 0;
    // Kept for the job and never cleared: a job of many small parts would otherwise spend
    // its time allocating and zeroing them.
    if (!m_dataBuffers) {
        m_dataBuffers.reset(new char[2 * kBufferSize]);
    }
    char* const input = m_dataBuffers.get();
    char* const output = input + kBufferSize;
    // The source's end is seen as a read of 0 bytes, and that last pass still runs: it calls
    // deflate with Z_FINISH to push out what it holds back. An empty part thus still gets a valid
    // deflated stream.
    for (bool last = false; !last;) {
        std::int64_t got = data.Read(input, kBufferSize);
        if (got < 0) {
            return {STG_E_READFAULT, data.Error()};
        }
        last = got == 0;
        done.size += static_cast<std::uint64_t>(got);
        // The CRC covers the plain bytes, before any compression, for both methods.
        crc = libdeflate_crc32(crc, input, static_cast<std::size_t>(got));
        if (method == 0) {
            done.compressedSize += static_cast<std::uint64_t>(got);
            QV_RETURN_IF_FAILED(Write(input, static_cast<std::size_t>(got)));
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(input);
        stream.avail_in = static_cast<uInt>(got);
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. This also ensures the input is used up before it is overwritten.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output);
            stream.avail_out = static_cast<uInt>(kBufferSize);
            if (deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
                return {E_FAIL, "cannot deflate /" + item};
            }
            std::size_t produced = kBufferSize - stream.avail_out;
            done.compressedSize += produced;
            QV_RETURN_IF_FAILED(Write(output, produced));
        } while (stream.avail_out == 0);
    }
    done.crc = crc;
    // The header's layout was fixed by the hint and cannot grow now. A part announced below
    // 0xF0000000 bytes may still outgrow its hint, but fails once either size reaches 0xFFFFFFFF.
    if (!zip64 && (done.size >= kMax32 || done.compressedSize >= kMax32)) {
        return {kWriteFault, "/" + item + " grew past its announced size"};
    }
    return Finish(item, method, done, zip64, header, true);
}

Status ZipWriter::Commit()
{
    if (m_done) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    QV_RETURN_IF_FAILED(Flush());
    // Exact only because the flush above emptied the buffer.
    std::uint64_t directoryOffset = m_offset;
    std::vector<char> buffer(kBufferSize);
    for (std::uint64_t copied = 0; copied < m_directorySize;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_directorySize - copied));
        std::int64_t got = m_directory->ReadAt(copied, buffer.data(), want);
        if (got <= 0) {
            return {kWriteFault, "cannot read the spooled central directory"};
        }
        copied += static_cast<std::uint64_t>(got);
        // The directory goes through Write, so it counts towards the output limit too.
        QV_RETURN_IF_FAILED(Write(buffer.data(), static_cast<std::size_t>(got)));
    }
    std::string end;
    // The plain end record has 16 bits for the entry count and 32 for the directory's size and
    // offset; one value at its marker is enough to need the ZIP64 records.
    bool zip64 = m_entries >= 0xFFFF || directoryOffset >= kMax32 || m_directorySize >= kMax32;
    if (zip64) {
        std::uint64_t recordOffset = directoryOffset + m_directorySize;
        Put32(end, 0x06064b50);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 × 8 = 44
        // bytes.
        Put64(end, 44);
        Put16(end, (3u << 8) | 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, m_entries);
        Put64(end, m_entries);
        Put64(end, m_directorySize);
        Put64(end, directoryOffset);
        // The locator leads a reader from the plain end record, which comes last, back to the
        // ZIP64 record that starts right behind the directory.
        Put32(end, 0x07064b50);
        Put32(end, 0);
        Put64(end, recordOffset);
        Put32(end, 1);
    }
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, m_entries >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(m_entries));
    Put16(end, m_entries >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(m_entries));
    Put32(end, Clamp32(m_directorySize));
    Put32(end, Clamp32(directoryOffset));
    Put16(end, 0);
    QV_RETURN_IF_FAILED(Write(end.data(), end.size()));
    QV_RETURN_IF_FAILED(Flush());
    // Set once all bytes are written, so a second Commit is refused and the destructor leaves the
    // output alone.
    m_done = true;
    if (m_owned != nullptr) {
        std::string problem;
        if (!m_owned->Commit(&problem)) {
            return {kWriteFault, problem};
        }
    }
    return {};
}

void ZipWriter::Discard()
{
    // Runs at most once, and not after the archive is complete. It must precede the reset below,
    // since m_output may point to the object that m_owned destroys; m_done then keeps later calls
    // away from that pointer.
    if (!m_done && m_output != nullptr) {
        m_output->Discard();
    }
    m_done = true;
    m_owned.reset();
    m_fd = -1;
}

}  // namespace qv::pipeline
