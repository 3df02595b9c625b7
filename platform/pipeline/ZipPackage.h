// An XPS package opened read-only: its parts (interleaved pieces joined), content types and
// relationships, with every container fault found when it is opened.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MappedArray.h"
#include "MarkupReader.h"
#include "ZipDirectory.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

// One zip entry of the input: where it is and what its data must inflate to.
struct ZipItem {
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;  // declared inflated size
    std::uint32_t crc = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
};

// A part of the package, as a lookup gives it: its name, the zip item of a part stored whole,
// and for a part stored in pieces a range of the package's piece table. The package itself
// keeps no entry: it reads them back from the file's directory when asked.
struct PartEntry {
    std::string name;  // "/Documents/1/Pages/1.fpage" as the package spells it
    ZipItem item;      // a whole part's; of a pieced part only the size (all pieces together)
    std::uint32_t firstPiece = 0;
    std::uint32_t pieceCount = 0;  // 0 for a part stored whole
    std::uint32_t slot = 0;        // its place in the package's index (ZipPackage::At)

    std::uint64_t Size() const { return item.size; }
    bool Pieced() const { return pieceCount != 0; }
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // as written
    std::string part;    // the absolute part name it names; empty for an external target
};

class ZipPackage {
public:
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    static Status Open(const std::string& path, const Limits& limits, std::shared_ptr<ZipPackage>* package);

    // The part of that name, matched as part names match (case and escapes aside). window (from
    // Window(), may be null) makes lookups in the package's order cheap.
    std::optional<PartEntry> Find(std::string_view partName, DirectoryWindow* window = nullptr) const;
    // The part at a place Find gave (PartEntry::slot); fails when the file changed since.
    Status At(std::uint32_t slot, PartEntry* entry, DirectoryWindow* window = nullptr) const;
    DirectoryWindow Window() const { return DirectoryWindow(m_fd, m_directory, 4096); }
    // Empty when neither an override nor a default names the part's type.
    std::string ContentType(std::string_view partName) const;
    // The relationships a part holds ("/" for the package); none when it has no .rels part.
    Status Relationships(std::string_view sourceName, std::vector<Relationship>* relationships) const;
    // A reader over the part's inflated bytes that refuses to go past the declared size.
    std::unique_ptr<ByteSource> OpenPart(const PartEntry& entry) const;

    // The zip items that hold the part, in order.
    std::span<const ZipItem> Items(const PartEntry& entry) const;
    // True for a part stored whole without compression (its stored bytes are its bytes), with
    // where they start in File().
    bool StoredWhole(const PartEntry& entry, std::uint64_t* dataOffset) const;
    // Where an item's stored (compressed) bytes start in File().
    Status DataOffset(const ZipItem& item, std::uint64_t* offset) const;
    // The package file, open read-only for the package's life. Reads use pread, so any thread
    // may read any part at any time.
    int File() const { return m_fd; }

    const Limits& GetLimits() const { return m_limits; }
    const std::string& Path() const { return m_path; }

private:
    ZipPackage() = default;
    Status Index();
    Status ReadContentTypes();
    Status Load(std::uint32_t reference, PartEntry* entry, DirectoryWindow* window = nullptr) const;

    // A part as the index keeps it: the hash of its PartKey, and where its record starts in
    // the directory (or, past the directory's size, which of m_pieced it is). Sorted by hash
    // then reference, a lookup is a binary search and a read of the records whose hash
    // matches: some 8 bytes a part, whatever its name.
    struct Slot {
        std::uint32_t hash;
        std::uint32_t reference;
        auto operator<=>(const Slot&) const = default;
    };

    std::string m_path;
    Limits m_limits;
    int m_fd = -1;
    DirectoryFacts m_directory;
    MappedArray<Slot> m_slots;
    std::vector<PartEntry> m_pieced;  // the parts stored in pieces (rare), kept whole
    std::vector<ZipItem> m_pieces;
    std::map<std::string, std::string> m_defaults;             // lower-case extension -> type
    std::unordered_map<std::string, std::string> m_overrides;  // PartKey -> type
};

// Reads a whole part into memory, refusing parts larger than the given size.
Status ReadWholePart(const ZipPackage& package, const PartEntry& entry, std::size_t maxBytes, std::string* bytes);

}  // namespace qv::pipeline
