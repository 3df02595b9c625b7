// The part objects of the pipeline: one class for every resource kind (images, fonts,
// dictionaries, colour profiles, print tickets, thumbnails, other parts), the read and write
// streams over their bytes, and the private interface the consumer reads them through.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
    const PartEntry* entry = nullptr;  // owned by package
    std::shared_ptr<SpoolExtents> spool;

    std::unique_ptr<ByteSource> Open() const;
    std::uint64_t Size() const;
};

// One entry of a document list: a PageContent of a fixed document or a DocumentReference
// of a sequence, with what the consumer writes back for it.
// Kept for every page of a document while it is handed out, so what most entries lack (other
// attributes, link targets) takes no room in them.
struct ListEntryExtras {
    std::vector<MarkupAttribute> attributes;  // the others, in order
    std::string inner;                        // child markup (link targets)
    std::string source;                       // when it is not the end of the part's name
    std::string part;                         // when the package does not spell the part so
};

struct ListEntry {
    // The resolved part name: a view of the package's own name for the part when it spells it
    // so (the list pins the package), else of extras->part.
    std::string_view part;
    // The Source as written: most often the end of the part's name ("Pages/1.fpage").
    std::uint32_t sourceLength = 0;
    bool sourceInPart = true;
    std::shared_ptr<const ListEntryExtras> extras;  // null when it has none

    std::string Source() const
    {
        return sourceInPart ? std::string(part.substr(part.size() - sourceLength)) : extras->source;
    }
};

// The root of a sequence or document markup and its list.
struct DocumentList {
    std::string rootName;
    std::string rootNamespace;
    std::vector<MarkupAttribute> rootAttributes;
    // A deque: it grows without moving what it holds (entries are pointed into, and a long
    // list would need twice its size while a vector grows).
    std::deque<ListEntry> entries;
    std::shared_ptr<const ZipPackage> names;  // holds the names entries' parts view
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
