#include "ZipPackage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PartName.h"
#include "ZipDirectory.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kInvalidPackage = QvHresult(0x80070570u);  // the file or directory is corrupted
constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";

Status Fail(HRESULT hr, std::string message) { return Status{hr, std::move(message)}; }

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

// Inflated bytes of one part, read piece after piece.
class EntrySource final : public ByteSource {
public:
    EntrySource(const ZipPackage& package, PartEntry entry) : m_package(package), m_entry(std::move(entry)) {}
    ~EntrySource() override { CloseItem(); }

    std::int64_t Read(void* buffer, std::size_t size) override
    {
        std::lock_guard lock(m_package.ArchiveLock());
        auto* out = static_cast<char*>(buffer);
        std::size_t filled = 0;
        while (filled < size) {
            if (m_file == nullptr) {
                if (m_item >= m_entry.Items().size()) {
                    break;
                }
                m_file = zip_fopen_index(m_package.Archive(), m_entry.Items()[m_item], 0);
                if (m_file == nullptr) {
                    m_error = "cannot open " + m_entry.name + ": " + zip_strerror(m_package.Archive());
                    return -1;
                }
            }
            zip_int64_t got = zip_fread(m_file, out + filled, size - filled);
            if (got < 0) {
                m_error = "cannot read " + m_entry.name + ": " + zip_file_strerror(m_file);
                return -1;
            }
            if (got == 0) {
                CloseItem();
                ++m_item;
                continue;
            }
            filled += static_cast<std::size_t>(got);
            m_read += static_cast<std::uint64_t>(got);
            // A zip bomb may declare a small size and inflate past it.
            if (m_read > m_entry.size) {
                m_error = m_entry.name + " inflates past its declared size";
                return -1;
            }
        }
        return static_cast<std::int64_t>(filled);
    }
    std::string Error() const override { return m_error; }

private:
    void CloseItem()
    {
        if (m_file != nullptr) {
            zip_fclose(m_file);
            m_file = nullptr;
        }
    }

    const ZipPackage& m_package;
    PartEntry m_entry;
    std::size_t m_item = 0;
    zip_file_t* m_file = nullptr;
    std::uint64_t m_read = 0;
    std::string m_error;
};

}  // namespace

ZipPackage::~ZipPackage()
{
    if (m_archive != nullptr) {
        zip_discard(m_archive);
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
}

Status ZipPackage::Open(const std::string& path, const Limits& limits, std::shared_ptr<ZipPackage>* package)
{
    std::shared_ptr<ZipPackage> opened(new ZipPackage());
    opened->m_path = path;
    opened->m_limits = limits;
    int code = 0;
    // Read-only: the input is never changed.
    opened->m_archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (opened->m_archive == nullptr) {
        if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
            return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path);
        }
        if (code == ZIP_ER_NOZIP) {
            return Fail(kInvalidPackage, "not a zip archive, or truncated: no central directory found");
        }
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Fail(kInvalidPackage, "corrupt zip archive: " + text);
    }
    opened->m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened->m_fd < 0) {
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open " + path + ": " + std::strerror(errno));
    }
    QV_RETURN_IF_FAILED(opened->Index());
    QV_RETURN_IF_FAILED(opened->ReadContentTypes());
    *package = std::move(opened);
    return {};
}

Status ZipPackage::Index()
{
    zip_int64_t count = zip_get_num_entries(m_archive, 0);
    std::vector<DirectoryEntry> directory;
    QV_RETURN_IF_FAILED(ReadCentralDirectory(m_fd, &directory));
    if (directory.size() != static_cast<std::size_t>(count)) {
        return Fail(kInvalidPackage, "corrupt zip archive: the central directory holds " +
                                         std::to_string(directory.size()) + " entries, not " + std::to_string(count));
    }
    m_localOffsets.resize(directory.size());
    struct Pieces {
        std::string baseItem;
        std::map<unsigned, std::pair<zip_uint64_t, bool>> byIndex;
        std::uint64_t size = 0;
    };
    std::unordered_map<std::string, Pieces> pieces;
    std::uint64_t total = 0;
    // At most one part an entry: growing the table would need twice its room for a while.
    m_entries.reserve(directory.size());
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
            return Fail(kInvalidPackage, "corrupt zip archive: entry " + std::to_string(i) + " cannot be read");
        }
        std::string item = st.name;
        m_localOffsets[index] = directory[index].localHeaderOffset;
        // libzip shows a NUL in a name as a space; readers that stop at the NUL would see
        // another part, so such a name is judged by its real bytes.
        if (directory[index].rawName.find('\0') != std::string::npos) {
            item = directory[index].rawName;
        }
        // Folder entries carry no part.
        if (!item.empty() && item.back() == '/' && st.size == 0) {
            continue;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
            return Fail(kInvalidPackage, "\"" + item + "\" is encrypted");
        }
        if ((st.valid & ZIP_STAT_SIZE) == 0) {
            return Fail(kInvalidPackage, "\"" + item + "\" has no declared size");
        }
        if (st.size > m_limits.maxPartBytes) {
            return Fail(kInvalidPackage, "\"" + item + "\" declares " + std::to_string(st.size) +
                                             " bytes, more than the part limit of " +
                                             std::to_string(m_limits.maxPartBytes));
        }
        total += st.size;
        if (total > m_limits.maxInflatedBytes) {
            return Fail(kInvalidPackage, "the package inflates past the limit of " +
                                             std::to_string(m_limits.maxInflatedBytes) + " bytes at \"" + item + "\"");
        }
        std::string reason;
        if (!PartNameFromItem(item, &reason)) {
            return Fail(kInvalidPackage, "invalid part name \"" + Printable(item) + "\": " + reason);
        }
        if (auto piece = ParsePieceName(item)) {
            auto& group = pieces[PartKey("/" + piece->baseItem)];
            group.baseItem = piece->baseItem;
            if (!group.byIndex.emplace(piece->index, std::make_pair(index, piece->last)).second) {
                return Fail(kInvalidPackage,
                            "piece " + std::to_string(piece->index) + " of \"/" + piece->baseItem + "\" appears twice");
            }
            group.size += st.size;
            if (group.size > m_limits.maxPartBytes) {
                return Fail(kInvalidPackage, "\"/" + piece->baseItem + "\" is larger than the part limit");
            }
            continue;
        }
        m_entries.push_back(PartEntry{"/" + item, index, {}, st.size, false});
    }
    for (auto& [key, group] : pieces) {
        std::string name = "/" + group.baseItem;
        PartEntry entry{name, 0, {}, group.size, true};
        unsigned expected = 0;
        bool ended = false;
        for (const auto& [number, item] : group.byIndex) {
            if (number != expected || ended) {
                return Fail(kInvalidPackage,
                            "the pieces of \"" + name + "\" have a gap at piece " + std::to_string(expected));
            }
            entry.pieces.push_back(item.first);
            ended = item.second;
            ++expected;
        }
        if (!ended) {
            return Fail(kInvalidPackage, "the pieces of \"" + name + "\" have no last piece");
        }
        m_entries.push_back(std::move(entry));
    }
    m_entries.shrink_to_fit();
    // A sorted table of key hashes keeps the index small for jobs of many thousand parts.
    m_index.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        m_index.emplace_back(std::hash<std::string>{}(PartKey(m_entries[i].name)), static_cast<std::uint32_t>(i));
    }
    std::sort(m_index.begin(), m_index.end());
    for (std::size_t i = 1; i < m_index.size(); ++i) {
        for (std::size_t j = i; j > 0 && m_index[j - 1].first == m_index[i].first; --j) {
            const PartEntry& a = m_entries[m_index[j - 1].second];
            const PartEntry& b = m_entries[m_index[i].second];
            if (PartKey(a.name) != PartKey(b.name)) {
                continue;
            }
            if (a.pieced != b.pieced) {
                return Fail(kInvalidPackage, "\"" + a.name + "\" is stored both whole and in pieces");
            }
            const PartEntry& later = m_index[j - 1].second > m_index[i].second ? a : b;
            return Fail(kInvalidPackage, "two parts are named \"" + later.name + "\" (names differ only in case)");
        }
    }
    return {};
}

Status ZipPackage::ReadContentTypes()
{
    const PartEntry* entry = Find("/[Content_Types].xml");
    if (entry == nullptr) {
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
    if (reader.Failed()) {
        return Fail(kInvalidPackage, "/[Content_Types].xml: " + reader.Error());
    }
    return {};
}

bool ZipPackage::IsStoredUncompressed(zip_uint64_t index) const
{
    std::lock_guard lock(m_lock);
    zip_stat_t st;
    zip_stat_init(&st);
    return zip_stat_index(m_archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
           st.comp_method == ZIP_CM_STORE && (st.valid & ZIP_STAT_SIZE) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0 &&
           st.size == st.comp_size;
}

Status ZipPackage::StoredDataOffset(zip_uint64_t index, std::uint64_t* offset) const
{
    if (index >= m_localOffsets.size()) {
        return Fail(kInvalidPackage, "no zip entry " + std::to_string(index));
    }
    return LocalDataOffset(m_fd, m_localOffsets[index], offset);
}

const PartEntry* ZipPackage::Find(std::string_view partName) const
{
    std::string key = PartKey(partName);
    std::uint64_t hash = std::hash<std::string>{}(key);
    auto at = std::lower_bound(m_index.begin(), m_index.end(), std::make_pair(hash, std::uint32_t{0}));
    for (; at != m_index.end() && at->first == hash; ++at) {
        const PartEntry& entry = m_entries[at->second];
        if (PartKey(entry.name) == key) {
            return &entry;
        }
    }
    return nullptr;
}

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

Status ZipPackage::Relationships(std::string_view sourceName, std::vector<Relationship>* relationships) const
{
    relationships->clear();
    std::string relsName = RelationshipsPartName(sourceName);
    const PartEntry* entry = Find(relsName);
    if (entry == nullptr) {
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

Status ReadWholePart(const ZipPackage& package, const PartEntry& entry, std::size_t maxBytes, std::string* bytes)
{
    if (entry.size > maxBytes) {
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
        if (got == 0) {
            return {};
        }
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace qv::pipeline
