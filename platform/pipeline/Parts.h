// The part objects of the pipeline: one class for every resource kind (images, fonts,
// dictionaries, colour profiles, print tickets, thumbnails, other parts), the read and write
// streams over their bytes, and the private interface the consumer reads them through.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Spool.h"
#include "ZipPackage.h"
#include "qv/comobject.h"
#include "qv/result.h"
#include "qv/xpsparts.h"

// Private to this layer: how the consumer learns where a part's bytes are.
QV_DECLARE_INTERFACE_ID(IQvPart, 0x51a1f0e0, 0x7c3e, 0x4b10, 0x9a, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

namespace qv::pipeline {

enum class PartKind {
    Other,
    Image,
    Font,
    ResourceDictionary,
    ColorProfile,
    PrintTicket,
    Thumbnail,
    DiscardControl,
    FixedPage,
    FixedDocument,
    FixedDocumentSequence,
    XpsDocument,
};

// Where a part's bytes are: an entry of the input package or ranges of the spool.
struct PartContent {
    std::shared_ptr<const ZipPackage> package;
    std::shared_ptr<const PartEntry> entry;  // a part of package
    std::shared_ptr<SpoolExtents> spool;

    static PartContent Input(std::shared_ptr<const ZipPackage> package, const PartEntry& entry)
    {
        return {std::move(package), std::make_shared<const PartEntry>(entry), nullptr};
    }

    std::unique_ptr<ByteSource> Open() const;
    std::uint64_t Size() const;
};

// What an entry of a document list holds besides its part, when it holds any: few do.
struct ListEntryExtras {
    std::vector<MarkupAttribute> attributes;  // the others, in order
    std::string inner;                        // child markup (link targets)
    std::string source;                       // when it is not the end of the part's name
    std::string part;                         // when the package does not spell the part so
};

// One entry of a document list as it is handed out with its page or document: a PageContent
// of a fixed document or a DocumentReference of a sequence, with what the consumer writes
// back for it.
struct ListEntry {
    std::string part;                               // the resolved part name
    std::string source;                             // the Source as written
    std::shared_ptr<const ListEntryExtras> extras;  // null when it has none

    const std::string& Source() const { return source; }
};

// The root of a sequence or document markup and its list. The list is read whole when the
// document is handed out (so a broken one fails then), but kept for every page in 4 bytes:
// the part's place in the package's index and how the Source spells its name. The names are
// read back from the package when the entry is handed out.
class DocumentList {
public:
    std::string rootName;
    std::string rootNamespace;
    std::vector<MarkupAttribute> rootAttributes;

    std::size_t Size() const { return m_items.size(); }
    // The entry, and the package's part it names (none when the package has no such part).
    Status At(std::size_t index, ListEntry* entry, std::optional<PartEntry>* part) const;

    // found: the package's part of that name, if any.
    void Add(const std::string& part, std::string source, ListEntryExtras extras,
             const std::optional<PartEntry>& found);
    // The package its parts are in, and the list part's own name (relative Sources start from it).
    void SetPackage(std::shared_ptr<const ZipPackage> package, std::string_view listName);

private:
    // An item: the part's slot in the package's index (kNoSlot: found again by the name its
    // extras hold), and in the top bits how the Source spells the name.
    static constexpr std::uint32_t kSlotBits = 0x3FFFFFFFu;
    static constexpr std::uint32_t kNoSlot = kSlotBits;
    static constexpr std::uint32_t kRelative = 0u << 30;  // the name past the list's folder
    static constexpr std::uint32_t kAbsolute = 1u << 30;  // the whole name
    static constexpr std::uint32_t kApart = 2u << 30;     // the extras' source
    MappedArray<std::uint32_t> m_items;
    std::size_t m_folder = 0;  // the length of the list part's folder, "/" included
    // Entries are handed out in order, and their records mostly lie in that order too.
    mutable std::optional<DirectoryWindow> m_window;
    std::vector<std::pair<std::size_t, std::shared_ptr<const ListEntryExtras>>> m_extras;  // by index
    std::shared_ptr<const ZipPackage> m_package;
};

// A relationship that travels with a part (story fragments, document structure, thumbnails).
struct CarriedRelationship {
    std::string id;
    std::string type;
    ComPtr<IUnknown> part;
};

class FixedPagePart;
class DocumentPart;

struct IQvPart : IUnknown {
    virtual std::string PartName() = 0;
    virtual std::string PartContentType() = 0;
    virtual PartKind Kind() = 0;
    virtual PartContent Content() = 0;
    // The relationships it keeps besides resources and print tickets.
    virtual std::vector<CarriedRelationship> Carried() = 0;
    // The object itself when it is one of this layer's pages or documents.
    virtual FixedPagePart* OurPage() { return nullptr; }
    // The package relationship that names it ("" for none): core properties, thumbnail...
    virtual std::pair<std::string, std::string> PackageRelationship() { return {}; }
    virtual DocumentPart* OurDocument() { return nullptr; }

protected:
    ~IQvPart() = default;
};

}  // namespace qv::pipeline

// The interface is this layer's own type; the identifier declared above names it.
template <>
struct QvInterfaceId<qv::pipeline::IQvPart> {
    static constexpr const IID& value = IID_IQvPart;
};

namespace qv::pipeline {

// Every resource kind in one class; it answers only its own kind's interface.
class PackagePart final
    : public QvComObject<PackagePart, IPartImage, IPartFont2, IPartResourceDictionary, IPartColorProfile,
                         IPartPrintTicket, IPartThumbnail, IPartDiscardControl, IQvPart> {
public:
    PackagePart(std::string name, PartKind kind, std::string contentType, PartContent content);

    // IPartBase
    STDMETHODIMP GetUri(BSTR* uri) override;
    STDMETHODIMP GetStream(IPrintReadStream** stream) override;
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions* compression) override;
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions compression) override;
    // IPartImage, IPartThumbnail
    STDMETHODIMP GetImageProperties(BSTR* contentType) override;
    STDMETHODIMP SetImageContent(LPCWSTR contentType) override;
    STDMETHODIMP GetThumbnailProperties(BSTR* contentType) override
    try {
        return GetImageProperties(contentType);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SetThumbnailContent(LPCWSTR contentType) override
    try {
        return SetImageContent(contentType);
    }
    QV_CATCH_RETURN()
    // IPartFont, IPartFont2
    STDMETHODIMP GetFontProperties(BSTR* contentType, EXpsFontOptions* options) override;
    STDMETHODIMP GetFontRestriction(EXpsFontRestriction* restriction) override;
    STDMETHODIMP SetFontContent(LPCWSTR contentType) override
    try {
        return SetImageContent(contentType);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SetFontOptions(EXpsFontOptions options) override;
    // IQvPart
    std::string PartName() override { return m_name; }
    std::string PartContentType() override;
    PartKind Kind() override { return m_kind; }
    PartContent Content() override { return m_content; }
    std::vector<CarriedRelationship> Carried() override { return {}; }
    std::pair<std::string, std::string> PackageRelationship() override { return m_packageRelationship; }
    // Set by the provider before the part is handed out: id and type.
    void SetPackageRelationship(std::string id, std::string type)
    {
        m_packageRelationship = {std::move(id), std::move(type)};
    }

    // IUnknown and IPartBase, IQvPart, and the one interface of the part's kind.
    IUnknown* FindInterface(REFIID riid) noexcept;

private:
    std::pair<std::string, std::string> m_packageRelationship;
    std::string m_name;
    PartKind m_kind;
    std::mutex m_lock;
    std::string m_contentType;
    PartContent m_content;
    EXpsCompressionOptions m_compression = Compression_Normal;
};

// The kind a content type (and, for an empty type, the extension) gives a resource part.
PartKind KindOfContentType(const std::string& contentType, const std::string& partName);
// The content type a new part gets before a filter sets one.
std::string DefaultContentType(PartKind kind, const std::string& partName);

// A part of the input package as an object of its kind (resources and tickets).
ComPtr<IUnknown> MakeInputPart(const std::shared_ptr<const ZipPackage>& package, const PartEntry& entry, PartKind kind);

// A read stream over a part's bytes; seeking backwards reads again from the start.
HRESULT MakeReadStream(const PartContent& content, IPrintReadStream** stream);
// A write stream that spools into extents; it refuses bytes after Close.
HRESULT MakeWriteStream(std::shared_ptr<SpoolExtents> extents, IPrintWriteStream** stream);

// The part name of any part object (ours or another's); empty when it has none.
std::string NameOfPart(IUnknown* part);

}  // namespace qv::pipeline
