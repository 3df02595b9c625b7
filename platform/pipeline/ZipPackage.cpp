/*
 * Opens a zip package read-only, indexes its parts and streams their contents. Open has Index walk
 * the central directory and then ReadContentTypes look up its part through that index, so their
 * order is fixed. To stay small, the index holds a 32-bit hash and a 32-bit reference in place of
 * a part's name: Find searches by hash, Load reads the record back from the file, and the names
 * are compared then. OpenPart gives a source that reads the stored or deflated bytes through the
 * package's descriptor. Sources borrow that descriptor, so the package must outlive them.
 */
#include "ZipPackage.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "PartName.h"
#include "ZipDirectory.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kInvalidPackage = QvHresult(0x80070570u);  // the file or directory is corrupted
constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";

Status Fail(HRESULT hr, std::string message) { return Status{hr, std::move(message)}; }

// Folds ASCII letters alone, whatever the locale. Bytes from 0x80 up stay as they are, so UTF-8
// text is not broken.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A name as a message may show it: control bytes as \xNN.
std::string Printable(std::string_view name)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        // Unsigned first: where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass
        // the test below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The most compressed bytes an EntrySource reads at once.
constexpr std::size_t kInputBlock = 64 << 10;

// Folds the hash into the 32 bits a slot keeps. It takes a PartKey result, not a raw name, so that
// names with equal keys meet in one run of slots. Different keys may share a hash, so a match must
// still be settled by comparing keys.
std::uint32_t KeyHash(std::string_view key)
{
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Inflated bytes of one part, read piece after piece straight from the file. Each item's
// size and CRC are checked when its end is reached; an item that inflates past its declared
// size stops there.
class EntrySource final : public ByteSource {
public:
    // A whole part's item is copied into m_whole and the span points at that copy, since Items
    // would point into the caller's entry. The span thus refers to this very object, which must
    // stay where it was built.
    EntrySource(const ZipPackage& package, const PartEntry& entry)
        : m_fd(package.File()), m_package(package), m_name(entry.name), m_whole(entry.item),
          m_items(entry.Pieced() ? package.Items(entry) : std::span<const ZipItem>(&m_whole, 1)),
          m_declared(entry.Size())
    {}
    ~EntrySource() override
    {
        // Set once inflateInit2 has succeeded; before that there is no zlib state to free.
        if (m_inflating) {
            inflateEnd(&m_stream);
        }
    }

    // Fills the buffer across item borders, so a short count means the part has ended. Two pieces
    // of 10 and 5 bytes read with a 12-byte buffer give 12, then 3, then 0. A failure gives -1
    // even if some bytes were already written, and later calls repeat it. When the buffer fills
    // exactly at an item's end, that item's CRC is checked by the following call, so callers must
    // read on until 0.
    std::int64_t Read(void* buffer, std::size_t size) override
    {
        if (m_failed) {
            return -1;
        }
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t filled = 0;
        while (filled < size) {
            if (!m_open) {
                if (m_next >= m_items.size()) {
                    break;
                }
                if (!StartItem(m_items[m_next])) {
                    return -1;
                }
            }
            const std::int64_t got = ReadItem(out + filled, size - filled);
            if (got < 0) {
                m_failed = true;
                return -1;
            }
            // The item ended and passed its check. Going round again, not returning 0, keeps an
            // empty piece from looking like the end of the part.
            if (got == 0) {
                m_open = false;
                ++m_next;
                continue;
            }
            filled += static_cast<std::size_t>(got);
            // Counted over all items and held against the part's total, while ReadItem holds a
            // deflated item against its own size.
            m_read += static_cast<std::uint64_t>(got);
            // A zip bomb may declare a small size and inflate past it.
            if (m_read > m_declared) {
                return Failed(" inflates past its declared size");
            }
        }
        return static_cast<std::int64_t>(filled);
    }
    std::string Error() const override { return m_error; }

private:
    // Puts the part's name before the text, which is why the messages begin with a space or a
    // colon. It returns -1 so that readers can pass the result straight on.
    std::int64_t Failed(const char* what)
    {
        m_error = m_name + what;
        m_failed = true;
        return -1;
    }

    // Resets what belongs to one item; m_read, the zlib state and the input buffer carry over from
    // item to item. m_open is set last, so a failed start never leaves an item to be read.
    bool StartItem(const ZipItem& item)
    {
        m_item = item;
        m_consumed = 0;
        m_produced = 0;
        m_crc = 0;
        m_ended = false;
        // The data's start has to be read from the local header, whose own name and extra lengths
        // decide it; the central directory gives just the header's place.
        const Status located = m_package.DataOffset(item, &m_dataOffset);
        if (!located.ok()) {
            m_error = m_name + ": " + located.message;
            m_failed = true;
            return false;
        }
        // Stored bytes are the content itself, so the two sizes must agree. ReadItem relies on
        // this: it stops a stored item at compressedSize alone.
        if (item.method == 0 && item.compressedSize != item.size) {
            Failed(" is damaged: its stored size differs from its declared size");
            return false;
        }
        if (item.method == 8) {
            // A small part takes a block of its own size: most pages are far smaller than one.
            const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBlock, item.compressedSize));
            // The buffer grows but never shrinks, so later pieces reuse it.
            if (block > m_inputSize) {
                m_input.reset(new unsigned char[block]);
                m_inputSize = block;
            }
            // Negative window bits mean raw deflate, as zip holds it, without a zlib header or
            // checksum. Resetting for a further piece keeps the memory already allocated.
            const int rc = m_inflating ? inflateReset(&m_stream) : inflateInit2(&m_stream, -MAX_WBITS);
            if (rc != Z_OK) {
                Failed(": cannot start inflating");
                return false;
            }
            m_inflating = true;
            // Starts with no input, which makes ReadItem fetch the item's first block.
            m_stream.avail_in = 0;
        }
        m_open = true;
        return true;
    }

    // Reads up to size bytes of the file at the item's data, count bytes on.
    std::int64_t ReadStored(unsigned char* into, std::size_t size)
    {
        // Using pread with an explicit offset leaves the shared descriptor's position alone, so
        // sources open at the same time do not disturb one another.
        for (;;) {
            const ssize_t got = pread(m_fd, into, size, static_cast<off_t>(m_dataOffset + m_consumed));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                m_error = "cannot read " + m_name + ": " + std::strerror(errno);
                return -1;
            }
            // Zero here means the file ends too soon. A request for 0 bytes would look the same,
            // so ReadItem calls this only while stored bytes are left.
            if (got == 0) {
                return Failed(" is shorter than its stored size");
            }
            m_consumed += static_cast<std::uint64_t>(got);
            return got;
        }
    }

    // Some bytes of the item, or 0 at its end once its size and CRC are found right.
    std::int64_t ReadItem(unsigned char* out, std::size_t size)
    {
        if (m_item.method == 0) {
            if (m_consumed == m_item.compressedSize) {
                return EndItem();
            }
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, m_item.compressedSize - m_consumed));
            const std::int64_t got = ReadStored(out, want);
            if (got > 0) {
                // libdeflate's CRC uses the processor's carry-less multiply: several times
                // zlib's speed.
                m_crc = libdeflate_crc32(m_crc, out, static_cast<std::size_t>(got));
                m_produced += static_cast<std::uint64_t>(got);
            }
            return got;
        }
        for (;;) {
            // The last bytes and the end of the stream can come from one inflate call. The bytes
            // are returned first, and the end is reported on the next call.
            if (m_ended) {
                return EndItem();
            }
            // Refilled only when zlib has used up its input, since a refill overwrites the buffer
            // that next_in points into.
            if (m_stream.avail_in == 0 && m_consumed < m_item.compressedSize) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_inputSize, m_item.compressedSize - m_consumed));
                const std::int64_t got = ReadStored(m_input.get(), want);
                if (got < 0) {
                    return -1;
                }
                m_stream.next_in = m_input.get();
                m_stream.avail_in = static_cast<uInt>(got);
            }
            m_stream.next_out = out;
            // avail_out is narrower than size_t on 64-bit systems, so a huge request is cut to
            // what it can hold. The produced count below must use the same cut value.
            m_stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t produced = std::min<std::size_t>(size, UINT_MAX) - m_stream.avail_out;
            if (rc == Z_STREAM_END) {
                // Bytes after the end of the deflated stream would be data no reader sees.
                if (m_stream.avail_in > 0 || m_consumed < m_item.compressedSize) {
                    return Failed(" is damaged: its deflated data is broken");
                }
                m_ended = true;
            } else if (rc != Z_OK) {
                // Z_BUF_ERROR here: the stored bytes ended before the deflated stream did.
                return Failed(" is damaged: its deflated data is broken");
            }
            m_crc = libdeflate_crc32(m_crc, out, produced);
            m_produced += produced;
            // Checked after each inflate call, so the excess can be no more than one caller's
            // buffer before the item is refused.
            if (m_produced > m_item.size) {
                return Failed(" inflates past its declared size");
            }
            // Inflate may take input and give nothing yet, for instance while it reads a block's
            // code tables. Returning 0 then would be taken for the item's end, so the loop goes
            // on.
            if (produced > 0) {
                return static_cast<std::int64_t>(produced);
            }
        }
    }

    // A deflated item may end short of its declared size: its CRC still vouches for what it
    // gave, and a size declared too large must cost nothing (nothing is sized by it).
    std::int64_t EndItem()
    {
        // The CRC starts at 0, so an item without any bytes passes only if its record says 0.
        if (m_crc != m_item.crc) {
            return Failed(" is damaged: its data fails its CRC check");
        }
        return 0;
    }

    // Borrowed from the package, which closes it.
    int m_fd;
    const ZipPackage& m_package;
    std::string m_name;
    ZipItem m_whole;                   // a whole part's item: the entry may not outlive this
    std::span<const ZipItem> m_items;  // m_whole, or pieces the package holds
    std::uint64_t m_declared;
    std::size_t m_next = 0;  // the item read next
    bool m_open = false;     // m_item is being read
    bool m_failed = false;
    ZipItem m_item;
    std::uint64_t m_dataOffset = 0;
    std::uint64_t m_consumed = 0;  // stored bytes of the item read
    std::uint64_t m_produced = 0;  // its bytes handed out
    std::uint32_t m_crc = 0;
    bool m_ended = false;  // its deflated stream ended
    std::uint64_t m_read = 0;
    z_stream m_stream{};
    bool m_inflating = false;
    // Compressed input, allocated for the first deflated item; stored items are read straight into
    // the caller's buffer.
    std::unique_ptr<unsigned char[]> m_input;
    std::size_t m_inputSize = 0;
    std::string m_error;
};

}  // namespace

// Open's early returns end here too, as the half-opened package is dropped, so they need not close
// the descriptor themselves.
ZipPackage::~ZipPackage()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// *package is set only when every step has succeeded; after a failure it is as the caller left it.
Status ZipPackage::Open(const std::string& path, const Limits& limits, std::shared_ptr<ZipPackage>* package)
{
    std::shared_ptr<ZipPackage> opened(new ZipPackage());
    opened->m_path = path;
    opened->m_limits = limits;
    // Read-only: the input is never changed.
    // Without blocking: a FIFO would wait for a writer before it could be refused.
    opened->m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened->m_fd < 0) {
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path + ": " + std::strerror(errno));
    }
    // The package is read where its parts lie: it must be a file, not a stream.
    struct stat st {};
    if (fstat(opened->m_fd, &st) != 0) {
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path + ": " + std::strerror(errno));
    }
    // Opening a directory for reading can succeed, so it has to be refused here. No call failed,
    // so errno says nothing and the text is taken from EISDIR.
    if (S_ISDIR(st.st_mode)) {
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path + ": " + std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path + ": not a regular file");
    }
    QV_RETURN_IF_FAILED(opened->Index());
    QV_RETURN_IF_FAILED(opened->ReadContentTypes());
    *package = std::move(opened);
    return {};
}

// Works in three steps: the visitor checks entries and gives whole parts a slot, pieces are then
// joined into parts, and the sorted slots are searched for names that clash. Pieces have to wait
// for the end of the walk because they may lie in any order in the directory.
Status ZipPackage::Index()
{
    struct Pieces {
        std::string name;  // the part's, a prefix of its first piece's name
        // Ordered by piece number, whatever the order in the file; the bool tells whether the name
        // marks the piece as the last.
        std::map<unsigned, std::pair<ZipItem, bool>> byIndex;
        std::uint64_t size = 0;
    };
    std::unordered_map<std::string, Pieces> pieces;
    std::uint64_t total = 0;
    const auto visit = [&](std::uint64_t index, const DirectoryEntry& entry) -> Status {
        // ReadCentralDirectory fills m_directory before the first visit, so the entry count is
        // known here but not before the walk.
        if (index == 0) {
            // At most one part an entry: growing the table would need twice its room for a while.
            m_slots.reserve(static_cast<std::size_t>(m_directory.entries));
        }
        const std::string_view item = entry.name;
        // Folder entries carry no part.
        if (!item.empty() && item.back() == '/' && entry.size == 0) {
            // Left out before the checks below, so a folder's flags and method do not matter. A
            // name ending in a slash that declares bytes goes on and is judged as a part.
            return {};
        }
        if ((entry.flags & 1) != 0) {
            return Fail(kInvalidPackage, "\"" + Printable(item) + "\" is encrypted");
        }
        if (entry.method != 0 && entry.method != 8) {
            return Fail(kInvalidPackage, "\"" + Printable(item) + "\" is compressed with method " +
                                             std::to_string(entry.method) +
                                             "; only stored and deflated parts can be read");
        }
        if (entry.size > m_limits.maxPartBytes) {
            return Fail(kInvalidPackage, "\"" + Printable(item) + "\" declares " + std::to_string(entry.size) +
                                             " bytes, more than the part limit of " +
                                             std::to_string(m_limits.maxPartBytes));
        }
        // Declared sizes can serve as the bound because EntrySource stops an item that inflates
        // past its own. With a limit of 100, entries of 60 and 50 bytes fail at the second, before
        // anything is inflated.
        total += entry.size;
        if (total > m_limits.maxInflatedBytes) {
            return Fail(kInvalidPackage, "the package inflates past the limit of " +
                                             std::to_string(m_limits.maxInflatedBytes) + " bytes at \"" +
                                             Printable(item) + "\"");
        }
        // The name is judged by its real bytes: a reader that stops at a NUL would see
        // another part.
        std::string reason;
        if (!PartNameFromItem(item, &reason)) {
            return Fail(kInvalidPackage, "invalid part name \"" + Printable(item) + "\": " + reason);
        }
        if (auto piece = ParsePieceName(item)) {
            // The group's name is cut from the item by the base's length, so the base must be the
            // item's literal beginning.
            if (item.substr(0, piece->baseItem.size()) != piece->baseItem) {
                return Fail(kInvalidPackage, "invalid part name \"" + Printable(item) + "\"");
            }
            const ZipItem zipItem{entry.localHeaderOffset, entry.compressedSize, entry.size, entry.crc, entry.method};
            // Grouped by key, so pieces whose names differ but have one key still join. The part
            // shows the spelling of the piece met first.
            auto& group = pieces[PartKey("/" + piece->baseItem)];
            if (group.name.empty()) {
                group.name = "/" + std::string(item.substr(0, piece->baseItem.size()));
            }
            // emplace keeps the piece already there and reports the clash, so a second piece with
            // the same number cannot replace the first.
            if (!group.byIndex.emplace(piece->index, std::make_pair(zipItem, piece->last)).second) {
                return Fail(kInvalidPackage,
                            "piece " + std::to_string(piece->index) + " of \"/" + piece->baseItem + "\" appears twice");
            }
            // Pieces passed the part limit one by one; their sum is what the joined part will
            // hold.
            group.size += entry.size;
            if (group.size > m_limits.maxPartBytes) {
                return Fail(kInvalidPackage, "\"/" + piece->baseItem + "\" is larger than the part limit");
            }
            return {};
        }
        std::string name;
        name.reserve(item.size() + 1);
        name.push_back('/');
        name.append(item);
        // The name itself is dropped and read again through the record's offset. The offset fits
        // 32 bits because ReadCentralDirectory refuses directories larger than that.
        m_slots.push_back(Slot{KeyHash(PartKey(name)), static_cast<std::uint32_t>(entry.record)});
        return {};
    };
    QV_RETURN_IF_FAILED(ReadCentralDirectory(m_fd, &m_directory, visit));
    // Pieced parts are told from records by a reference past the directory: they sort after
    // every part stored whole, so a clash names the same part it always did.
    if (pieces.size() > 0xFFFFFFFFu - m_directory.directorySize) {
        return Fail(kInvalidPackage, "corrupt zip archive: the central directory is larger than 4 GiB");
    }
    for (auto& [key, group] : pieces) {
        // The item of a pieced part carries only the total size. With 3 pieces already in m_pieces
        // and 2 in this group, firstPiece is 3 and pieceCount 2, and Items later returns places 3
        // and 4.
        PartEntry entry{group.name, ZipItem{0, 0, group.size, 0, 0}, static_cast<std::uint32_t>(m_pieces.size()),
                        static_cast<std::uint32_t>(group.byIndex.size()), 0};
        unsigned expected = 0;
        bool ended = false;
        for (const auto& [number, item] : group.byIndex) {
            // Numbers must run from 0 without a hole, and nothing may follow the last piece.
            // Pieces 0, 1 and 3 fail with a gap at 2, the number expected when 3 turns up.
            if (number != expected || ended) {
                return Fail(kInvalidPackage,
                            "the pieces of \"" + group.name + "\" have a gap at piece " + std::to_string(expected));
            }
            m_pieces.push_back(item.first);
            ended = item.second;
            ++expected;
        }
        if (!ended) {
            return Fail(kInvalidPackage, "the pieces of \"" + group.name + "\" have no last piece");
        }
        // In a directory of 500 bytes, records start below 500, so the first pieced part gets
        // reference 500 and the second 501. Load subtracts the size again, so this must come
        // before the entry is added to m_pieced.
        m_slots.push_back(Slot{KeyHash(key), static_cast<std::uint32_t>(m_directory.directorySize + m_pieced.size())});
        m_pieced.push_back(std::move(entry));
    }
    pieces = {};
    // Room was reserved for every entry, but folders and single pieces took no slot.
    m_slots.shrink_to_fit();
    // Find's binary search needs this order, and it brings equal hashes side by side for the check
    // below.
    std::sort(m_slots.begin(), m_slots.end());
    // Equal keys have equal hashes: only those records are read again to compare.
    for (std::size_t i = 1; i < m_slots.size(); ++i) {
        if (m_slots[i - 1].hash != m_slots[i].hash) {
            continue;
        }
        PartEntry b;
        QV_RETURN_IF_FAILED(Load(m_slots[i].reference, &b));
        const std::string keyB = PartKey(b.name);
        // Looks back over the whole run of equal hashes, not just at the neighbour: in a run of
        // three, the third is compared with the second and then the first, as a chance collision
        // may lie between two equal keys.
        for (std::size_t j = i; j > 0 && m_slots[j - 1].hash == m_slots[i].hash; --j) {
            PartEntry a;
            QV_RETURN_IF_FAILED(Load(m_slots[j - 1].reference, &a));
            if (PartKey(a.name) != keyB) {
                continue;
            }
            if (a.Pieced() != b.Pieced()) {
                return Fail(kInvalidPackage, "\"" + a.name + "\" is stored both whole and in pieces");
            }
            // References grow with directory order: b came later.
            return Fail(kInvalidPackage, "two parts are named \"" + b.name + "\" (names differ only in case)");
        }
    }
    return {};
}

// Turns a reference into an entry. Callers making many lookups can pass a window to share its
// buffer; without one, a small window is made for this call. The slot is not worked out here: At
// and Find set it afterwards.
Status ZipPackage::Load(std::uint32_t reference, PartEntry* entry, DirectoryWindow* window) const
{
    if (reference >= m_directory.directorySize) {
        *entry = m_pieced[reference - m_directory.directorySize];
        return {};
    }
    DirectoryEntry record;
    // record.name points into this string, so it must live until the name is copied below.
    std::string name;
    // Most records fit a first read this small; a longer one is read again whole.
    DirectoryWindow single(m_fd, m_directory, 512);
    if (Status read = ReadDirectoryEntry(window != nullptr ? *window : single, m_directory, reference, &name, &record);
        !read.ok()) {
        return Fail(kInvalidPackage, "the package changed while it was read (" + read.message + ")");
    }
    entry->name.assign(1, '/');
    entry->name.append(record.name);
    entry->item = ZipItem{record.localHeaderOffset, record.compressedSize, record.size, record.crc, record.method};
    // Find loads one entry again and again along a run of slots, so what a pieced part left in
    // these fields must be cleared.
    entry->firstPiece = 0;
    entry->pieceCount = 0;
    return {};
}

// Slots are numbered in hash order, not in the order of the directory, from 0 up to the number of
// parts less one.
Status ZipPackage::At(std::uint32_t slot, PartEntry* entry, DirectoryWindow* window) const
{
    if (slot >= m_slots.size()) {
        return Fail(E_INVALIDARG, "no part at that place of the index");
    }
    QV_RETURN_IF_FAILED(Load(m_slots[slot].reference, entry, window));
    entry->slot = slot;
    return {};
}

// Fills the two maps ContentType searches: overrides by part key and defaults by lower-case
// extension. Elements with other names, or without the attribute that serves as key, are passed
// over.
Status ZipPackage::ReadContentTypes()
{
    const auto entry = Find("/[Content_Types].xml");
    if (!entry) {
        return Fail(kInvalidPackage, "the package has no [Content_Types].xml");
    }
    auto source = OpenPart(*entry);
    MarkupReader reader(*source, m_limits.maxMarkupDepth);
    bool rootSeen = false;
    while (reader.NextElement()) {
        if (!rootSeen) {
            rootSeen = true;
            if (reader.LocalName() != "Types" || reader.NamespaceUri() != kContentTypesNamespace) {
                return Fail(kInvalidPackage, "/[Content_Types].xml is not a content types part");
            }
            continue;
        }
        // Declared inside the loop, so an attribute missing from one element does not take the
        // value of the element before.
        std::string extension, partName, type;
        for (const auto& attribute : reader.Attributes()) {
            if (attribute.name == "Extension") {
                extension = attribute.value;
            } else if (attribute.name == "PartName") {
                partName = attribute.value;
            } else if (attribute.name == "ContentType") {
                type = attribute.value;
            }
        }
        if (reader.LocalName() == "Default" && !extension.empty()) {
            m_defaults[Lower(extension)] = type;
        } else if (reader.LocalName() == "Override" && !partName.empty()) {
            m_overrides[PartKey(partName)] = type;
        }
    }
    // NextElement ends the loop both at the end of the markup and on an error; only this tells
    // them apart.
    if (reader.Failed()) {
        return Fail(kInvalidPackage, "/[Content_Types].xml: " + reader.Error());
    }
    return {};
}

// For a whole part the span points into the caller's entry and is good only as long as that entry;
// for a pieced one it points into the package.
std::span<const ZipItem> ZipPackage::Items(const PartEntry& entry) const
{
    if (!entry.Pieced()) {
        return {&entry.item, 1};
    }
    return std::span<const ZipItem>(m_pieces).subspan(entry.firstPiece, entry.pieceCount);
}

// True when the part's content lies in the file as one unbroken run starting at *dataOffset. The
// offset is looked up last, so the local header is read only for parts that meet the other
// conditions.
bool ZipPackage::StoredWhole(const PartEntry& entry, std::uint64_t* dataOffset) const
{
    return !entry.Pieced() && entry.item.method == 0 && entry.item.compressedSize == entry.item.size &&
           DataOffset(entry.item, dataOffset).ok();
}

Status ZipPackage::DataOffset(const ZipItem& item, std::uint64_t* offset) const
{
    return LocalDataOffset(m_fd, item.localHeaderOffset, offset);
}

std::optional<PartEntry> ZipPackage::Find(std::string_view partName, DirectoryWindow* window) const
{
    const std::string key = PartKey(partName);
    const std::uint32_t hash = KeyHash(key);
    // Reference 0 is the lowest there is, so the search lands on the first slot of the hash's run.
    auto at = std::lower_bound(m_slots.begin(), m_slots.end(), Slot{hash, 0});
    PartEntry entry;
    for (; at != m_slots.end() && at->hash == hash; ++at) {
        // A record that cannot be read again is a part no lookup finds.
        if (Load(at->reference, &entry, window).ok() && PartKey(entry.name) == key) {
            entry.slot = static_cast<std::uint32_t>(at - m_slots.begin());
            return entry;
        }
    }
    return std::nullopt;
}

// An override for the part itself wins over the default for its extension; with neither, the
// result is empty.
std::string ZipPackage::ContentType(std::string_view partName) const
{
    if (auto found = m_overrides.find(PartKey(partName)); found != m_overrides.end()) {
        return found->second;
    }
    if (auto found = m_defaults.find(Lower(PartExtension(partName))); found != m_defaults.end()) {
        return found->second;
    }
    return {};
}

// A source without a relationships part has none, which is success with an empty list. When the
// markup fails partway, the list keeps what was read before, so the status must be looked at
// first.
Status ZipPackage::Relationships(std::string_view sourceName, std::vector<Relationship>* relationships) const
{
    relationships->clear();
    std::string relsName = RelationshipsPartName(sourceName);
    const auto entry = Find(relsName);
    if (!entry) {
        return {};
    }
    auto source = OpenPart(*entry);
    MarkupReader reader(*source, m_limits.maxMarkupDepth);
    std::string base = sourceName == "/" ? std::string("/") : std::string(sourceName);
    bool rootSeen = false;
    while (reader.NextElement()) {
        if (!rootSeen) {
            rootSeen = true;
            if (reader.LocalName() != "Relationships" || reader.NamespaceUri() != kRelationshipsNamespace) {
                return Fail(kInvalidPackage, relsName + " is not a relationships part");
            }
            continue;
        }
        if (reader.LocalName() != "Relationship") {
            continue;
        }
        Relationship relationship;
        bool external = false;
        for (const auto& attribute : reader.Attributes()) {
            if (attribute.name == "Id") {
                relationship.id = attribute.value;
            } else if (attribute.name == "Type") {
                relationship.type = attribute.value;
            } else if (attribute.name == "Target") {
                relationship.target = attribute.value;
            } else if (attribute.name == "TargetMode") {
                external = attribute.value == "External";
            }
        }
        // Resolved after all attributes are read, since TargetMode may come after Target. The part
        // stays empty for an external target and for one that does not resolve; the target's text
        // is kept either way.
        if (!external) {
            relationship.part = ResolvePartReference(base, relationship.target).value_or("");
        }
        relationships->push_back(std::move(relationship));
    }
    if (reader.Failed()) {
        return Fail(kInvalidPackage, relsName + ": " + reader.Error());
    }
    return {};
}

std::unique_ptr<ByteSource> ZipPackage::OpenPart(const PartEntry& entry) const
{
    return std::make_unique<EntrySource>(*this, entry);
}

// The declared size is checked before anything is read, and the source holds the part to it, so
// *bytes never grows past maxBytes. A failure during reading leaves the bytes gathered so far.
Status ReadWholePart(const ZipPackage& package, const PartEntry& entry, std::size_t maxBytes, std::string* bytes)
{
    if (entry.Size() > maxBytes) {
        return Fail(kInvalidPackage, entry.name + " is too large");
    }
    bytes->clear();
    auto source = package.OpenPart(entry);
    char buffer[16384];
    for (;;) {
        std::int64_t got = source->Read(buffer, sizeof buffer);
        if (got < 0) {
            return Fail(kInvalidPackage, source->Error());
        }
        // Reading on to this 0, even after the declared size is reached, is what makes the source
        // check the last item's CRC.
        if (got == 0) {
            return {};
        }
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace qv::pipeline
