// An XPS package opened read-only: its parts (interleaved pieces joined), content types and
// relationships, with every container fault found when it is opened.
#pragma once

#include <zip.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MarkupReader.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

struct PartEntry {
    std::string name;                  // "/Documents/1/Pages/1.fpage" as the package spells it
    zip_uint64_t item = 0;             // the zip item of a part stored whole
    std::vector<zip_uint64_t> pieces;  // the pieces in order, for a part stored in pieces
    std::uint64_t size = 0;            // declared inflated size, all pieces together
    bool pieced = false;

    // The zip items that hold the part, in order. Kept inline for a whole part: a table of many
    // thousand parts would otherwise hold one small allocation for each.
    std::span<const zip_uint64_t> Items() const
    {
        return pieced ? std::span<const zip_uint64_t>(pieces) : std::span<const zip_uint64_t>(&item, 1);
    }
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

    const PartEntry* Find(std::string_view partName) const;
    // Empty when neither an override nor a default names the part's type.
    std::string ContentType(std::string_view partName) const;
    // The relationships a part holds ("/" for the package); none when it has no .rels part.
    Status Relationships(std::string_view sourceName, std::vector<Relationship>* relationships) const;
    // A reader over the part's inflated bytes that refuses to go past the declared size.
    std::unique_ptr<ByteSource> OpenPart(const PartEntry& entry) const;

    // True for an entry kept without compression (its stored bytes are its bytes).
    bool IsStoredUncompressed(zip_uint64_t index) const;
    // Where the stored (compressed) bytes of a zip entry start in the file, read through File().
    Status StoredDataOffset(zip_uint64_t index, std::uint64_t* offset) const;
    // The package file, open read-only for the package's life.
    int File() const { return m_fd; }

    const Limits& GetLimits() const { return m_limits; }
    const std::string& Path() const { return m_path; }
    zip_t* Archive() const { return m_archive; }
    // libzip archives are not thread-safe; every use of Archive() holds this. Recursive, because
    // writing the output reads pieced input parts while the writer holds it.
    std::recursive_mutex& ArchiveLock() const { return m_lock; }

private:
    ZipPackage() = default;
    Status Index();
    Status ReadContentTypes();

    std::string m_path;
    Limits m_limits;
    zip_t* m_archive = nullptr;
    int m_fd = -1;
    std::vector<std::uint64_t> m_localOffsets;  // by zip index
    mutable std::recursive_mutex m_lock;
    // FIXME: about 150 bytes a part here and 300 in libzip's own directory; a job of
    // 100 000 parts needs some 45 MB for its index alone.
    std::vector<PartEntry> m_entries;                              // never changes after Open, so pointers into it hold
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_index;  // hash of PartKey, entry; sorted
    std::map<std::string, std::string> m_defaults;                 // lower-case extension -> type
    std::unordered_map<std::string, std::string> m_overrides;      // PartKey -> type
};

// Reads a whole part into memory, refusing parts larger than the given size.
Status ReadWholePart(const ZipPackage& package, const PartEntry& entry, std::size_t maxBytes, std::string* bytes);

}  // namespace qv::pipeline
