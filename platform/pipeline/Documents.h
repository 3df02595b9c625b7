// Fixed pages, fixed documents, the sequence and the XPS document object: the parts that
// structure a job, as the provider hands them out and the consumer creates new pages.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Parts.h"
#include "qv/result.h"

namespace qv::pipeline {

// A part a page requires, with the relationship that names it.
struct PageResource {
    std::string name;
    ComPtr<IUnknown> part;
    std::string relationshipId;    // empty for parts added by SetPagePart
    std::string relationshipType;  // empty: required-resource
};

class FixedPagePart final : public QvComObject<FixedPagePart, IFixedPage, IPartBase, IQvPart> {
public:
    // package: where GetPagePart looks for parts the page does not list (may be null).
    FixedPagePart(std::string name, PartContent content, std::shared_ptr<const ZipPackage> package);

    // Set while the provider or the consumer builds the page.
    void SetResources(std::vector<PageResource> resources);
    void SetCarried(std::vector<CarriedRelationship> carried);
    void SetTicket(ComPtr<IPartPrintTicket> ticket, std::string relationshipId);
    void SetSlot(std::shared_ptr<const ListEntry> slot) { m_slot = std::move(slot); }
    void SetWriteStream(ComPtr<IPrintWriteStream> stream) { m_writeStream = std::move(stream); }

    std::shared_ptr<const ListEntry> Slot() const { return m_slot; }
    std::vector<PageResource> Resources();
    std::string TicketRelationshipId() const { return m_ticketId; }

    // IPartBase
    STDMETHODIMP GetUri(BSTR* uri) override;
    STDMETHODIMP GetStream(IPrintReadStream** stream) override
    try {
        return MakeReadStream(m_content, stream);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions* compression) override;
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions) override
    try {
        return S_OK;
    }
    QV_CATCH_RETURN()
    // IFixedPage
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override;
    STDMETHODIMP GetPagePart(LPCWSTR uri, IUnknown** part) override;
    STDMETHODIMP GetWriteStream(IPrintWriteStream** stream) override;
    STDMETHODIMP SetPrintTicket(IPartPrintTicket* ticket) override;
    STDMETHODIMP SetPagePart(IUnknown* part) override;
    STDMETHODIMP DeleteResource(LPCWSTR uri) override;
    STDMETHODIMP GetXpsPartIterator(IXpsPartIterator** iterator) override;
    // IQvPart
    std::string PartName() override { return m_name; }
    std::string PartContentType() override { return DefaultContentType(PartKind::FixedPage, m_name); }
    PartKind Kind() override { return PartKind::FixedPage; }
    PartContent Content() override { return m_content; }
    std::vector<CarriedRelationship> Carried() override;
    FixedPagePart* OurPage() override { return this; }

private:
    std::string m_name;
    PartContent m_content;
    std::shared_ptr<const ZipPackage> m_package;
    std::shared_ptr<const ListEntry> m_slot;
    ComPtr<IPrintWriteStream> m_writeStream;
    std::mutex m_lock;
    std::vector<PageResource> m_resources;
    std::vector<CarriedRelationship> m_carried;
    ComPtr<IPartPrintTicket> m_ticket;
    std::string m_ticketId;
};

// A fixed document or the fixed document sequence.
class DocumentPart final : public QvComObject<DocumentPart, IFixedDocumentSequence, IFixedDocument, IQvPart> {
public:
    DocumentPart(std::string name, PartKind kind, PartContent content, std::shared_ptr<const DocumentList> list);

    void SetCarried(std::vector<CarriedRelationship> carried) { m_carried = std::move(carried); }
    void SetTicket(ComPtr<IPartPrintTicket> ticket, std::string relationshipId);
    void SetSlot(std::shared_ptr<const ListEntry> slot) { m_slot = std::move(slot); }
    std::shared_ptr<const DocumentList> List() const { return m_list; }
    std::shared_ptr<const ListEntry> Slot() const { return m_slot; }
    std::string TicketRelationshipId() const { return m_ticketId; }

    // IFixedDocumentSequence, IFixedDocument
    STDMETHODIMP GetUri(BSTR* uri) override;
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override;
    STDMETHODIMP SetPrintTicket(IPartPrintTicket* ticket) override;

    std::string PartName() override { return m_name; }
    std::string PartContentType() override { return DefaultContentType(m_kind, m_name); }
    PartKind Kind() override { return m_kind; }
    PartContent Content() override { return m_content; }
    std::vector<CarriedRelationship> Carried() override { return m_carried; }
    DocumentPart* OurDocument() override { return this; }

    // A sequence answers only as a sequence, a document only as a document.
    IUnknown* FindInterface(REFIID riid) noexcept;

private:
    std::string m_name;
    PartKind m_kind;
    PartContent m_content;
    std::shared_ptr<const DocumentList> m_list;
    std::shared_ptr<const ListEntry> m_slot;
    std::vector<CarriedRelationship> m_carried;
    std::mutex m_lock;
    ComPtr<IPartPrintTicket> m_ticket;
    std::string m_ticketId;
};

// The package as a whole: the first part a provider hands out.
class XpsDocumentPart final : public QvComObject<XpsDocumentPart, IXpsDocument> {
public:
    explicit XpsDocumentPart(ComPtr<IPartThumbnail> thumbnail) : m_thumbnail(std::move(thumbnail)) {}

    STDMETHODIMP GetThumbnail(IPartThumbnail** thumbnail) override;
    STDMETHODIMP SetThumbnail(IPartThumbnail* thumbnail) override;

private:
    std::mutex m_lock;
    ComPtr<IPartThumbnail> m_thumbnail;
};

// Parses the list of a sequence (DocumentReference) or a fixed document (PageContent).
Status ReadDocumentList(const std::shared_ptr<const ZipPackage>& package, const PartEntry& entry, PartKind kind,
                        DocumentList* list);

}  // namespace qv::pipeline
