/*
 * Reads an XPS package and hands its content out one object per call, in document order: the
 * package object, the parts linked from its root, the sequence, then each document followed by its
 * pages. Next moves a stage machine along, and the relationships of an object are read only when
 * its turn comes. Broken structure ends the run for good, while a bad side part is left out with a
 * warning. The job made here records the namespace and the pages handed out, for the consumer to
 * share. A ticket editor acts on tickets read after it is set.
 */
#include "XpsDocumentProvider.h"

#include <deque>
#include <unordered_set>

#include "PartName.h"
#include "Relationships.h"
#include "qv/result.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kInvalidPackage = QvHresult(0x80070570u);

// Holds its place between calls in m_stage, m_document and m_page; a step moves them on only once
// it has its object, so a stage never starts from half-read data.
class XpsDocumentProvider final : public QvComObject<XpsDocumentProvider, IXpsDocumentProvider, IQvPipelineObject> {
public:
    XpsDocumentProvider(std::shared_ptr<ZipPackage> package, WarningSink warnings)
        : m_package(std::move(package)), m_warnings(std::move(warnings)), m_job(std::make_shared<JobState>())
    {
        // Uses the member, because the parameter of the same meaning was moved from in the
        // initializer list.
        m_job->package = m_package;
    }

    STDMETHODIMP GetXpsPart(IUnknown** part) override
    try {
        if (part == nullptr) {
            return E_POINTER;
        }
        *part = nullptr;
        // A failure is final. Later calls repeat the same code instead of resuming from a
        // half-done step.
        if (FAILED(m_failure)) {
            return m_failure;
        }
        // Collected in a local, so the caller's pointer stays null on failure. Success with a null
        // part means the end of the package.
        ComPtr<IUnknown> next;
        Status status = Next(&next);
        if (!status.ok()) {
            m_failure = m_error.Set(status.hr, status.message);
            return m_failure;
        }
        *part = next.Detach();
        return S_OK;
    }
    QV_CATCH_RETURN()

    std::string LastError() override { return m_error.Get(); }
    std::shared_ptr<JobState> Job() override { return m_job; }
    HRESULT EditTickets(TicketEditor editor) override
    {
        // Replaces any earlier editor. A ticket is read together with its holder, so those already
        // handed out are not changed.
        m_ticketEditor = std::move(editor);
        return S_OK;
    }

private:
    enum class Stage { Package, PackageParts, Sequence, Document, Page, Done };

    void Warn(const std::string& text)
    {
        if (m_warnings) {
            m_warnings(text);
        }
    }

    // Picks the step for the current stage. Apart from Done, a successful step yields an object,
    // except that the document step may find the list at its end.
    Status Next(ComPtr<IUnknown>* part)
    {
        switch (m_stage) {
        case Stage::Package: return HandOutPackage(part);
        case Stage::PackageParts:
            if (!m_packageParts.empty()) {
                *part = std::move(m_packageParts.front());
                m_packageParts.pop_front();
                return {};
            }
            // When the queue is empty the sequence is handed out in this same call, because
            // returning nothing here would look like the end of the package.
            m_stage = Stage::Sequence;
            return HandOutSequence(part);
        case Stage::Sequence: return HandOutSequence(part);
        case Stage::Document:
        case Stage::Page: return HandOutDocumentOrPage(part);
        // Stays here, so further calls keep succeeding with a null part.
        case Stage::Done: return {};
        }
        return {};
    }

    // Sorts the package's root relationships: finds the start part, queues the other known parts
    // for the calls that follow, and hands out the package object itself.
    Status HandOutPackage(ComPtr<IUnknown>* part)
    {
        std::vector<Relationship> relationships;
        QV_RETURN_IF_FAILED(m_package->Relationships("/", &relationships));
        ComPtr<IPartThumbnail> thumbnail;
        for (const auto& relationship : relationships) {
            RelationshipKind kind = KindOfRelationship(relationship.type);
            if (kind == RelationshipKind::FixedRepresentation) {
                // The first fixed representation wins, and its relationship type also settles the
                // job's XPS namespace. Further ones are ignored.
                if (m_sequenceName.empty()) {
                    m_sequenceName = relationship.part;
                    m_job->xpsNamespace = std::string(XpsNamespaceOf(relationship.type));
                }
                // The start part is not queued, since the sequence stage hands it out.
                continue;
            }
            PartKind partKind = kind == RelationshipKind::Thumbnail        ? PartKind::Thumbnail
                                : kind == RelationshipKind::DiscardControl ? PartKind::DiscardControl
                                                                           : PartKind::Other;
            // Core properties and signature origins are known types with no kind of their own, so
            // they pass as Other. Unknown types are dropped with a warning.
            if (kind != RelationshipKind::CoreProperties && kind != RelationshipKind::Thumbnail &&
                kind != RelationshipKind::SignatureOrigin && kind != RelationshipKind::DiscardControl) {
                Warn("/_rels/.rels: relationship " + relationship.id + " has an unknown type (" + relationship.type +
                     ")");
                continue;
            }
            // An external target has no part in the package to hand out.
            if (relationship.part.empty()) {
                continue;
            }
            const auto entry = m_package->Find(relationship.part);
            if (!entry) {
                Warn("/_rels/.rels: relationship " + relationship.id + " names " + relationship.part +
                     ", which the package does not hold");
                continue;
            }
            // Uses the name the package entry has, not the spelling in the relationship.
            auto packagePart = QvTryMakeObject<PackagePart>(entry->name, partKind, m_package->ContentType(entry->name),
                                                            PartContent::Input(m_package, *entry));
            if (!packagePart) {
                return {E_OUTOFMEMORY, "out of memory"};
            }
            // Lets the consumer link the part from the output's root under the same id and type.
            packagePart->SetPackageRelationship(relationship.id, relationship.type);
            // The package object refers to the first thumbnail only, but each thumbnail is still
            // queued as a part.
            if (partKind == PartKind::Thumbnail && !thumbnail) {
                thumbnail = ComPtr<IPartThumbnail>(static_cast<IPartThumbnail*>(packagePart.Get()));
            }
            // The cast picks one COM base first, because a part with several interfaces has more
            // than one path to IUnknown.
            m_packageParts.push_back(ComPtr<IUnknown>(static_cast<IPartImage*>(packagePart.Get())));
        }
        // Without a start part there is nothing to print, so this is an error and not a warning.
        if (m_sequenceName.empty()) {
            return {kInvalidPackage, "the package has no start part (no fixed representation relationship)"};
        }
        auto document = QvTryMakeObject<XpsDocumentPart>(thumbnail);
        if (!document) {
            return {E_OUTOFMEMORY, "out of memory"};
        }
        // Attach takes over the reference that Detach gives up, so the count does not change. The
        // other hand-out steps do the same.
        part->Attach(static_cast<IXpsDocument*>(document.Detach()));
        m_stage = Stage::PackageParts;
        return {};
    }

    // Print ticket and carried relationships of a sequence, document or page; resources too
    // for a page.
    struct Related {
        // The first ticket found for the holder; null if it has none.
        ComPtr<IPartPrintTicket> ticket;
        std::string ticketId;
        std::vector<CarriedRelationship> carried;
        std::vector<PageResource> resources;
    };

    // The ticket part as the job carries it, or with the host's edits in the spool.
    ComPtr<IUnknown> TicketPart(const PartEntry& entry)
    {
        // The fallback for everything below: a ticket that cannot be read, edited or kept goes on
        // as it is in the input, so an edit problem does not stop the job.
        ComPtr<IUnknown> original = MakeInputPart(m_package, entry, PartKind::PrintTicket);
        if (!m_ticketEditor) {
            return original;
        }
        std::string bytes;
        std::string problem;
        if (!ReadAll(PartContent::Input(m_package, entry), &bytes, &problem)) {
            Warn(entry.name + ": " + problem + "; the ticket goes on unedited");
            return original;
        }
        std::string edited;
        if (!m_ticketEditor(bytes, edited, problem)) {
            Warn(entry.name + ": " + problem + "; the ticket goes on unedited");
            return original;
        }
        // Made with the first edited ticket and shared by the later ones. If creation fails the
        // pointer stays null and the next ticket tries again.
        if (!m_ticketSpool) {
            m_ticketSpool = Spool::Create(&problem);
        }
        auto extents = m_ticketSpool ? std::make_shared<SpoolExtents>(m_ticketSpool) : nullptr;
        if (!extents || !extents->Append(edited.data(), edited.size())) {
            Warn(entry.name + ": cannot keep the edited ticket; it goes on unedited");
            return original;
        }
        // Keeps the input's name and content type, so relationships pointing at the ticket still
        // fit.
        auto part = QvTryMakeObject<PackagePart>(entry.name, PartKind::PrintTicket, m_package->ContentType(entry.name),
                                                 PartContent{nullptr, nullptr, std::move(extents)});
        if (!part) {
            return original;
        }
        ComPtr<IUnknown> unknown;
        part.As(&unknown);
        return unknown;
    }

    // Appends to bytes, so the caller passes an empty string. On failure it may hold part of the
    // content and should not be used.
    static bool ReadAll(const PartContent& content, std::string* bytes, std::string* problem)
    {
        // The size is tested before any reading, so an oversized ticket takes no memory.
        if (content.Size() > GetLimits().maxPartBytes) {
            *problem = "the ticket is larger than the part limit";
            return false;
        }
        std::unique_ptr<ByteSource> source = content.Open();
        if (!source) {
            *problem = "the ticket cannot be read";
            return false;
        }
        char buffer[65536];
        // Negative is an error and zero is the end. If each read fills the buffer, a ticket of
        // 100000 bytes comes as 65536, then 34464, then 0.
        for (;;) {
            const std::int64_t read = source->Read(buffer, sizeof buffer);
            if (read < 0) {
                *problem = source->Error();
                return false;
            }
            if (read == 0) {
                return true;
            }
            bytes->append(buffer, static_cast<std::size_t>(read));
        }
    }

    // Sorts the relationships of one sequence, document or page into ticket, carried parts and
    // resources, then follows resource dictionaries to the parts they use. Only failing to read
    // the holder's own relationships is an error; problems with single targets become warnings.
    Status ReadRelated(const std::string& name, Related* related)
    {
        std::vector<Relationship> relationships;
        QV_RETURN_IF_FAILED(m_package->Relationships(name, &relationships));
        // Resources already listed, by PartKey. It keeps an image used by both page and dictionary
        // from appearing twice, and it ends the dictionary loop when dictionaries refer to each
        // other.
        std::unordered_set<std::string> seen;
        std::deque<std::string> dictionaries;
        auto addResource = [&](const std::string& holder, const Relationship& relationship) {
            const auto entry = m_package->Find(relationship.part);
            if (!entry) {
                Warn(holder + ": relationship " + relationship.id + " names " + relationship.part +
                     ", which the package does not hold");
                return;
            }
            // A resource may not stand in for one of the package's own files, so such a target is
            // left out.
            if (IsPackageReservedName(entry->name)) {
                Warn(holder + ": relationship " + relationship.id + " names " + entry->name +
                     ", which belongs to the package itself");
                return;
            }
            // Comes before the dictionary test, so a dictionary is queued once at most.
            if (!seen.insert(PartKey(entry->name)).second) {
                return;
            }
            PartKind kind = KindOfContentType(m_package->ContentType(entry->name), entry->name);
            if (kind == PartKind::ResourceDictionary) {
                dictionaries.push_back(entry->name);
            }
            // Id and type are kept only for links from the holder itself. A resource reached
            // through a dictionary gets both empty, because that id belongs to another
            // relationships part and could clash here.
            related->resources.push_back({entry->name, MakeInputPart(m_package, *entry, kind),
                                          holder == name ? relationship.id : std::string(),
                                          holder == name ? relationship.type : std::string()});
        };
        for (const auto& relationship : relationships) {
            if (relationship.part.empty()) {
                continue;  // external targets (hyperlinks) are not parts
            }
            RelationshipKind kind = KindOfRelationship(relationship.type);
            switch (kind) {
            case RelationshipKind::RequiredResource:
            case RelationshipKind::RestrictedFont: addResource(name, relationship); break;
            case RelationshipKind::PrintTicket: {
                const auto entry = m_package->Find(relationship.part);
                if (!entry) {
                    Warn(name + ": print ticket " + relationship.part + " is missing");
                } else if (!related->ticket) {
                    // The first ticket that exists is used and later ones are ignored. A first
                    // link to an absent part only warns, so a second link can still supply the
                    // ticket.
                    ComPtr<IUnknown> ticket = TicketPart(*entry);
                    ticket.As(&related->ticket);
                    related->ticketId = relationship.id;
                }
                break;
            }
            // These parts pass through without being interpreted; they keep id and type so the
            // output can link them again in the same way.
            case RelationshipKind::StoryFragments:
            case RelationshipKind::DocumentStructure:
            case RelationshipKind::SignatureDefinitions:
            case RelationshipKind::Thumbnail:
            case RelationshipKind::DiscardControl: {
                const auto entry = m_package->Find(relationship.part);
                if (!entry) {
                    Warn(name + ": relationship " + relationship.id + " names " + relationship.part +
                         ", which the package does not hold");
                    break;
                }
                PartKind partKind = kind == RelationshipKind::Thumbnail ? PartKind::Thumbnail : PartKind::Other;
                related->carried.push_back(
                    {relationship.id, relationship.type, MakeInputPart(m_package, *entry, partKind)});
                break;
            }
            default:
                Warn(name + ": relationship " + relationship.id + " has an unknown type (" + relationship.type + ")");
                break;
            }
        }
        // Some producers hang a dictionary's images on the dictionary instead of the page.
        while (!dictionaries.empty()) {
            std::string dictionary = dictionaries.front();
            dictionaries.pop_front();
            std::vector<Relationship> inner;
            // Milder than for the holder itself: an unreadable dictionary loses only the links it
            // would have added.
            if (Status status = m_package->Relationships(dictionary, &inner); !status.ok()) {
                Warn(status.message);
                continue;
            }
            for (const auto& relationship : inner) {
                RelationshipKind kind = KindOfRelationship(relationship.type);
                // Only resource links count here; a ticket or thumbnail hung on a dictionary is
                // passed over without a warning.
                if (!relationship.part.empty() &&
                    (kind == RelationshipKind::RequiredResource || kind == RelationshipKind::RestrictedFont)) {
                    addResource(dictionary, relationship);
                }
            }
        }
        return {};
    }

    // Reads the start part's list of documents and hands out the sequence. This is the earliest
    // point at which a ticket is read.
    Status HandOutSequence(ComPtr<IUnknown>* part)
    {
        const auto entry = m_package->Find(m_sequenceName);
        if (!entry) {
            return {kInvalidPackage, "the start part " + m_sequenceName + " is missing"};
        }
        auto list = std::make_shared<DocumentList>();
        QV_RETURN_IF_FAILED(ReadDocumentList(m_package, *entry, PartKind::FixedDocumentSequence, list.get()));
        Related related;
        QV_RETURN_IF_FAILED(ReadRelated(entry->name, &related));
        auto sequence = QvTryMakeObject<DocumentPart>(entry->name, PartKind::FixedDocumentSequence,
                                                      PartContent::Input(m_package, *entry), list);
        if (!sequence) {
            return {E_OUTOFMEMORY, "out of memory"};
        }
        sequence->SetTicket(related.ticket, related.ticketId);
        sequence->SetCarried(std::move(related.carried));
        // The same list object the handed-out part holds, so both work from one set of entries.
        m_sequence = list;
        m_document = 0;
        m_stage = Stage::Document;
        part->Attach(static_cast<IFixedDocumentSequence*>(sequence.Detach()));
        return {};
    }

    // Moves to the next document when the current pages run out. After the last page of document
    // 0, m_document becomes 1 and document 1 is handed out in that call. If document 1 has no
    // pages, the next call goes straight on to document 2 or to the end.
    Status HandOutDocumentOrPage(ComPtr<IUnknown>* part)
    {
        while (m_stage == Stage::Page && m_page >= m_pages->Size()) {
            ++m_document;
            m_stage = Stage::Document;
        }
        if (m_stage == Stage::Document) {
            // Also covers a sequence with no documents: the first call after it ends the run with
            // a null part.
            if (m_document >= m_sequence->Size()) {
                m_stage = Stage::Done;
                return {};
            }
            return HandOutDocument(part);
        }
        return HandOutPage(part);
    }

    // Hands out document number m_document and makes its page list the current one. The index is
    // not advanced here but when the pages are used up.
    Status HandOutDocument(ComPtr<IUnknown>* part)
    {
        auto reference = std::make_shared<ListEntry>();
        std::optional<PartEntry> entry;
        QV_RETURN_IF_FAILED(m_sequence->At(m_document, reference.get(), &entry));
        // A reference to an absent part stops the run, because skipping it would silently drop a
        // whole document from the print.
        if (!entry) {
            return {kInvalidPackage, "the fixed document " + reference->part + " is missing"};
        }
        auto list = std::make_shared<DocumentList>();
        QV_RETURN_IF_FAILED(ReadDocumentList(m_package, *entry, PartKind::FixedDocument, list.get()));
        Related related;
        QV_RETURN_IF_FAILED(ReadRelated(entry->name, &related));
        auto document = QvTryMakeObject<DocumentPart>(entry->name, PartKind::FixedDocument,
                                                      PartContent::Input(m_package, *entry), list);
        if (!document) {
            return {E_OUTOFMEMORY, "out of memory"};
        }
        document->SetTicket(related.ticket, related.ticketId);
        document->SetCarried(std::move(related.carried));
        // Gives the part its entry in the sequence, from which the consumer rebuilds the
        // reference.
        document->SetSlot(std::move(reference));
        // List and index change together, so m_page counts within this document only.
        m_pages = list;
        m_page = 0;
        m_stage = Stage::Page;
        part->Attach(static_cast<IFixedDocument*>(document.Detach()));
        return {};
    }

    // Hands out page number m_page with its ticket, carried parts and resources attached. An
    // absent page is an error, for the same reason as an absent document.
    Status HandOutPage(ComPtr<IUnknown>* part)
    {
        auto content = std::make_shared<ListEntry>();
        std::optional<PartEntry> entry;
        QV_RETURN_IF_FAILED(m_pages->At(m_page, content.get(), &entry));
        if (!entry) {
            return {kInvalidPackage, "the fixed page " + content->part + " is missing"};
        }
        Related related;
        QV_RETURN_IF_FAILED(ReadRelated(entry->name, &related));
        auto page = QvTryMakeObject<FixedPagePart>(entry->name, PartContent::Input(m_package, *entry), m_package);
        if (!page) {
            return {E_OUTOFMEMORY, "out of memory"};
        }
        page->SetTicket(related.ticket, related.ticketId);
        page->SetCarried(std::move(related.carried));
        page->SetResources(std::move(related.resources));
        page->SetSlot(std::move(content));
        // Advanced after the last step that returns an error, so the index counts pages really
        // built.
        ++m_page;
        // The job learns of the page before the caller does, which puts the hand-out ahead of the
        // consumer's matching PageSent. Get is used because Detach below empties the pointer.
        m_job->HandOut(static_cast<IFixedPage*>(page.Get()));
        part->Attach(static_cast<IFixedPage*>(page.Detach()));
        return {};
    }

    std::shared_ptr<ZipPackage> m_package;
    WarningSink m_warnings;
    std::shared_ptr<JobState> m_job;
    ErrorNote m_error;
    TicketEditor m_ticketEditor;
    std::shared_ptr<Spool> m_ticketSpool;
    // The result of the first failed call; S_OK while the provider can go on.
    HRESULT m_failure = S_OK;
    Stage m_stage = Stage::Package;
    std::string m_sequenceName;
    // Filled by the package step and emptied from the front, one part per call.
    std::deque<ComPtr<IUnknown>> m_packageParts;
    std::shared_ptr<const DocumentList> m_sequence;
    std::size_t m_document = 0;
    std::shared_ptr<const DocumentList> m_pages;
    std::size_t m_page = 0;
};

}  // namespace

// Opens the package under the process limits and wraps it. *provider is null after any failure
// past the pointer check; on success the caller owns one reference.
Status OpenXpsProvider(const std::string& path, const WarningSink& warnings, IXpsDocumentProvider** provider)
{
    if (provider == nullptr) {
        return {E_POINTER, "no place for the provider"};
    }
    *provider = nullptr;
    std::shared_ptr<ZipPackage> package;
    QV_RETURN_IF_FAILED(ZipPackage::Open(path, GetLimits(), &package));
    auto made = QvTryMakeObject<XpsDocumentProvider>(std::move(package), warnings);
    if (!made) {
        return {E_OUTOFMEMORY, "out of memory"};
    }
    *provider = made.Detach();
    return {};
}

// Works only with a provider of this pipeline; null or a foreign one gives E_INVALIDARG. To cover
// every ticket, call it before the sequence is pulled.
HRESULT SetTicketEditor(IXpsDocumentProvider* provider, TicketEditor editor)
try {
    ComPtr<IQvPipelineObject> ours;
    if (provider == nullptr || FAILED(provider->QueryInterface(IID_IQvPipelineObject, ours.put_void()))) {
        return E_INVALIDARG;
    }
    return ours->EditTickets(std::move(editor));
}
QV_CATCH_RETURN()

std::string LastErrorText(IUnknown* object)
{
    if (object == nullptr) {
        return {};
    }
    // Accepts a provider or a consumer, as both answer this interface. Null and foreign objects
    // give an empty text instead of an error.
    ComPtr<IQvPipelineObject> ours;
    if (FAILED(object->QueryInterface(IID_IQvPipelineObject, ours.put_void()))) {
        return {};
    }
    return ours->LastError();
}

}  // namespace qv::pipeline
