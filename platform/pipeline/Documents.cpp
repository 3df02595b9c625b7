/*
 * Implements the page, document and package objects of a print job, and the compact list that ties
 * a sequence to its documents or a document to its pages. ReadDocumentList streams a list part
 * through MarkupReader, resolves the Source of its child elements and passes them to
 * DocumentList::Add; DocumentList::At later rebuilds an entry from the packed form. SetPackage has
 * to run before either, because both measure names against the folder it records. The page object
 * answers lookups from its own resource list first and from the package second, and its mutex
 * guards the resources, carried relationships and ticket.
 */
#include "Documents.h"

#include <algorithm>

#include "../com/FaultInjection.h"
#include "PartName.h"
#include "PipelineText.h"
#include "qv/result.h"

namespace qv::pipeline {
namespace {

constexpr const char* kMsXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
constexpr const char* kOpenXpsNamespace = "http://schemas.openxps.org/oxps/v1.0";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Walks a private copy of the parts, so later changes to the page neither show up in nor disturb a
// running iteration. A new iterator already stands on the first part: callers read Current before
// they call Next.
class PartIterator final : public QvComObject<PartIterator, IXpsPartIterator> {
public:
    explicit PartIterator(std::vector<PageResource> parts) : m_parts(std::move(parts)) {}

    STDMETHODIMP_(void) Reset() override { m_position = 0; }
    STDMETHODIMP Current(BSTR* uri, IUnknown** part) override
    try {
        if (uri == nullptr || part == nullptr) {
            return E_POINTER;
        }
        *uri = nullptr;
        *part = nullptr;
        // Covers both an empty list and a finished walk. The outputs are already null here, so the
        // caller has nothing to release.
        if (m_position >= m_parts.size()) {
            return E_UNEXPECTED;
        }
        const PageResource& current = m_parts[m_position];
        if (HRESULT hr = BstrFromUtf8(current.name, uri); FAILED(hr)) {
            return hr;
        }
        return current.part.CopyTo(part);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP_(BOOL) IsDone() override { return m_position >= m_parts.size() ? TRUE : FALSE; }
    STDMETHODIMP_(void) Next() override
    {
        // The position stops at the size of the list, so further calls after the end leave IsDone
        // true.
        if (m_position < m_parts.size()) {
            ++m_position;
        }
    }

private:
    std::vector<PageResource> m_parts;
    std::size_t m_position = 0;
};

// Takes no lock itself. The page and document getters call it with m_lock held, so that the ticket
// cannot be swapped while its reference is being copied. A missing ticket gives kNotFound and a
// null output.
HRESULT CopyTicket(const ComPtr<IPartPrintTicket>& ticket, IPartPrintTicket** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!ticket) {
        return kNotFound;
    }
    return ticket.CopyTo(out);
}

}  // namespace

FixedPagePart::FixedPagePart(std::string name, PartContent content, std::shared_ptr<const ZipPackage> package)
    : m_name(std::move(name)), m_content(std::move(content)), m_package(std::move(package))
{}

void FixedPagePart::SetResources(std::vector<PageResource> resources)
{
    std::lock_guard lock(m_lock);
    m_resources = std::move(resources);
}

void FixedPagePart::SetCarried(std::vector<CarriedRelationship> carried)
{
    std::lock_guard lock(m_lock);
    m_carried = std::move(carried);
}

void FixedPagePart::SetTicket(ComPtr<IPartPrintTicket> ticket, std::string relationshipId)
{
    // Ticket and relationship id change under one lock, so they stay a pair.
    std::lock_guard lock(m_lock);
    m_ticket = std::move(ticket);
    m_ticketId = std::move(relationshipId);
}

// Returns a copy, so callers can go through the parts without holding the lock. It locks m_lock
// itself, and std::mutex is not recursive: code that already holds the lock must not call it.
std::vector<PageResource> FixedPagePart::Resources()
{
    std::lock_guard lock(m_lock);
    return m_resources;
}

std::vector<CarriedRelationship> FixedPagePart::Carried()
{
    std::lock_guard lock(m_lock);
    return m_carried;
}

STDMETHODIMP FixedPagePart::GetUri(BSTR* uri)
try {
    return BstrFromUtf8(m_name, uri);
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::GetPartCompression(EXpsCompressionOptions* compression)
try {
    if (compression == nullptr) {
        return E_POINTER;
    }
    *compression = Compression_Normal;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::GetPrintTicket(IPartPrintTicket** ticket)
try {
    std::lock_guard lock(m_lock);
    return CopyTicket(m_ticket, ticket);
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::SetPrintTicket(IPartPrintTicket* ticket)
try {
    std::lock_guard lock(m_lock);
    // Only the ticket is replaced; m_ticketId keeps the id that SetTicket stored. A null ticket
    // clears it, and GetPrintTicket then answers kNotFound.
    m_ticket = ticket;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::GetPagePart(LPCWSTR uri, IUnknown** part)
try {
    if (uri == nullptr || part == nullptr) {
        return E_POINTER;
    }
    *part = nullptr;
    // The reference is resolved against the page's own name, so the same text can mean different
    // parts on different pages.
    auto name = ResolvePartReference(m_name, Utf8FromWide(uri));
    if (!name) {
        return E_INVALIDARG;
    }
    std::string key = PartKey(*name);
    {
        // The lock covers just the search of m_resources. It is released before the package
        // lookup, which uses only members that need no guarding here.
        std::lock_guard lock(m_lock);
        for (const auto& resource : m_resources) {
            if (PartKey(resource.name) == key) {
                return resource.part.CopyTo(part);
            }
        }
    }
    // A part the page's relationships forgot is still a part of the job.
    if (m_package != nullptr) {
        if (const auto entry = m_package->Find(*name)) {
            // The part takes the package's spelling of the name, not the caller's. It is not added
            // to m_resources, so the iterator does not list it.
            PartKind kind = KindOfContentType(m_package->ContentType(entry->name), entry->name);
            ComPtr<IUnknown> found = MakeInputPart(m_package, *entry, kind);
            return found ? found.CopyTo(part) : E_OUTOFMEMORY;
        }
    }
    return kNotFound;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::GetWriteStream(IPrintWriteStream** stream)
try {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    // Pages of the input are read-only; new pages hand out the stream they were made with.
    return m_writeStream ? m_writeStream.CopyTo(stream) : E_ACCESSDENIED;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::SetPagePart(IUnknown* part)
try {
    if (part == nullptr) {
        return E_POINTER;
    }
    // Comes before any change to the page, so an injected failure leaves the resources as they
    // were.
    if (qv::detail::ShouldFail(QV_FAULT_SET_PAGE_PART)) {
        return E_OUTOFMEMORY;
    }
    // The part brings its own name; one without a name could not be matched or looked up again.
    std::string name = NameOfPart(part);
    if (name.empty()) {
        return E_INVALIDARG;
    }
    std::string key = PartKey(name);
    std::lock_guard lock(m_lock);
    for (auto& resource : m_resources) {
        if (PartKey(resource.name) == key) {
            // Only the object is swapped. The entry keeps its name, relationship id and type, so a
            // replaced resource is still reached through the relationship that named it.
            resource.part = part;
            return S_OK;
        }
    }
    m_resources.push_back({name, ComPtr<IUnknown>(part), {}, {}});
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::DeleteResource(LPCWSTR uri)
try {
    if (uri == nullptr) {
        return E_POINTER;
    }
    auto name = ResolvePartReference(m_name, Utf8FromWide(uri));
    if (!name) {
        return E_INVALIDARG;
    }
    std::string key = PartKey(*name);
    std::lock_guard lock(m_lock);
    // Succeeds even when nothing matches, so deleting twice is harmless. Only the page's list
    // shrinks: GetPagePart can still find the part in the package.
    std::erase_if(m_resources, [&](const PageResource& resource) { return PartKey(resource.name) == key; });
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP FixedPagePart::GetXpsPartIterator(IXpsPartIterator** iterator)
try {
    if (iterator == nullptr) {
        return E_POINTER;
    }
    *iterator = QvTryMakeObject<PartIterator>(Resources()).Detach();
    // A failed allocation shows up as a null pointer, not as an exception.
    return *iterator != nullptr ? S_OK : E_OUTOFMEMORY;
}
QV_CATCH_RETURN()

DocumentPart::DocumentPart(std::string name, PartKind kind, PartContent content,
                           std::shared_ptr<const DocumentList> list)
    : m_name(std::move(name)), m_kind(kind), m_content(std::move(content)), m_list(std::move(list))
{}

// The kind chosen at construction decides which base answers. IID_IUnknown goes through that same
// base each time, which COM needs because callers compare IUnknown pointers to tell objects apart.
IUnknown* DocumentPart::FindInterface(REFIID riid) noexcept
{
    if (riid == IID_IQvPart) {
        return As<IQvPart>();
    }
    if (m_kind == PartKind::FixedDocumentSequence) {
        if (riid == IID_IUnknown || riid == IID_IFixedDocumentSequence) {
            return As<IFixedDocumentSequence>();
        }
        return nullptr;
    }
    if (riid == IID_IUnknown || riid == IID_IFixedDocument) {
        return As<IFixedDocument>();
    }
    return nullptr;
}

void DocumentPart::SetTicket(ComPtr<IPartPrintTicket> ticket, std::string relationshipId)
{
    std::lock_guard lock(m_lock);
    m_ticket = std::move(ticket);
    m_ticketId = std::move(relationshipId);
}

STDMETHODIMP DocumentPart::GetUri(BSTR* uri)
try {
    return BstrFromUtf8(m_name, uri);
}
QV_CATCH_RETURN()

STDMETHODIMP DocumentPart::GetPrintTicket(IPartPrintTicket** ticket)
try {
    std::lock_guard lock(m_lock);
    return CopyTicket(m_ticket, ticket);
}
QV_CATCH_RETURN()

STDMETHODIMP DocumentPart::SetPrintTicket(IPartPrintTicket* ticket)
try {
    std::lock_guard lock(m_lock);
    m_ticket = ticket;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP XpsDocumentPart::GetThumbnail(IPartThumbnail** thumbnail)
try {
    if (thumbnail == nullptr) {
        return E_POINTER;
    }
    *thumbnail = nullptr;
    std::lock_guard lock(m_lock);
    return m_thumbnail ? m_thumbnail.CopyTo(thumbnail) : kNotFound;
}
QV_CATCH_RETURN()

STDMETHODIMP XpsDocumentPart::SetThumbnail(IPartThumbnail* thumbnail)
try {
    std::lock_guard lock(m_lock);
    m_thumbnail = thumbnail;
    return S_OK;
}
QV_CATCH_RETURN()

void DocumentList::SetPackage(std::shared_ptr<const ZipPackage> package, std::string_view listName)
{
    m_package = std::move(package);
    // Length of the folder including its slash: for "/Documents/1/FixedDocument.fdoc" the last
    // slash is at 12, so m_folder is 13. Without a slash, rfind gives npos and adding 1 wraps to
    // 0.
    m_folder = listName.rfind('/') + 1;
}

// Packs an entry into one 32-bit item, made of the package slot and a flag for how Source was
// spelled. Whatever cannot be rebuilt from those two goes into a separate extras record.
void DocumentList::Add(const std::string& part, std::string source, ListEntryExtras extras,
                       const std::optional<PartEntry>& found)
{
    // With m_folder 13, part "/Documents/1/Pages/1.fpage" has 26 characters and source
    // "Pages/1.fpage" has 13, so sizes and tail match and the spelling is kRelative. A source of
    // "../1/Pages/1.fpage" fits neither form, so its text is kept.
    std::uint32_t spelling = kApart;
    if (part == source) {
        spelling = kAbsolute;
    } else if (part.size() == m_folder + source.size() && part.compare(m_folder, source.size(), source) == 0) {
        spelling = kRelative;
    } else {
        extras.source = std::move(source);
    }
    // A slot at or above kNoSlot would be mistaken for the marker, so such an entry is treated as
    // having none and is found by name.
    const bool slotted = found && found->slot < kNoSlot;
    // A long list keeps no name of its own for a part the package spells the same.
    if (!slotted || found->name != part) {
        extras.part = part;
    }
    // The key is the index the item is about to get, so this must come before the push_back below.
    // Keys therefore rise steadily, which the binary search in At depends on.
    if (!extras.attributes.empty() || !extras.inner.empty() || spelling == kApart || !extras.part.empty()) {
        m_extras.emplace_back(m_items.size(), std::make_shared<const ListEntryExtras>(std::move(extras)));
    }
    m_items.push_back((slotted ? found->slot : kNoSlot) | spelling);
}

// Reverses Add. An empty part on success means the list names something the package does not hold.
Status DocumentList::At(std::size_t index, ListEntry* entry, std::optional<PartEntry>* part) const
{
    if (index >= m_items.size()) {
        return {E_INVALIDARG, "no entry at that place of the list"};
    }
    const std::uint32_t item = m_items[index];
    // The search gives the first key not below index, which may belong to a later entry. With
    // extras held for 2 and 5, index 3 lands on 5, and the equality test turns that into null.
    auto extra = std::lower_bound(m_extras.begin(), m_extras.end(), index,
                                  [](const auto& held, std::size_t wanted) { return held.first < wanted; });
    entry->extras = extra != m_extras.end() && extra->first == index ? extra->second : nullptr;
    part->reset();
    // The directory window is opened on the first slot lookup and kept for later calls, so even
    // this const method changes state. Entries without a slot go by the name Add kept in their
    // extras.
    if ((item & kSlotBits) != kNoSlot) {
        PartEntry found;
        if (!m_window) {
            m_window.emplace(m_package->Window());
        }
        QV_RETURN_IF_FAILED(m_package->At(item & kSlotBits, &found, &*m_window));
        *part = std::move(found);
    } else {
        *part = m_package->Find(entry->extras->part);
    }
    // The package's spelling is used only when no name was kept, which implies a slot, so *part is
    // filled by then.
    entry->part = entry->extras != nullptr && !entry->extras->part.empty() ? entry->extras->part : (*part)->name;
    // Needs entry->part from the line above. A relative source is that name without its first
    // m_folder characters, so the folder must still be the one Add compared with.
    switch (item & ~kSlotBits) {
    case kAbsolute: entry->source = entry->part; break;
    case kRelative: entry->source = entry->part.substr(m_folder); break;
    default: entry->source = entry->extras->source;
    }
    return {};
}

// Fills list as it reads, so after a failure it may already hold some entries and must not be used
// as a complete list.
Status ReadDocumentList(const std::shared_ptr<const ZipPackage>& package, const PartEntry& entry, PartKind kind,
                        DocumentList* list)
{
    const bool sequence = kind == PartKind::FixedDocumentSequence;
    const char* rootName = sequence ? "FixedDocumentSequence" : "FixedDocument";
    const char* childName = sequence ? "DocumentReference" : "PageContent";
    constexpr HRESULT kInvalid = QvHresult(0x80070570u);
    list->SetPackage(package, entry.name);
    // The reader keeps a pointer to this source, so the source is declared first and outlives it.
    auto source = package->OpenPart(entry);
    MarkupReader reader(*source, package->GetLimits().maxMarkupDepth);
    DirectoryWindow window = package->Window();
    bool rootSeen = false;
    while (reader.NextElement()) {
        if (!rootSeen) {
            rootSeen = true;
            list->rootName = reader.LocalName();
            list->rootNamespace = reader.NamespaceUri();
            if (list->rootName != rootName ||
                (list->rootNamespace != kMsXpsNamespace && list->rootNamespace != kOpenXpsNamespace)) {
                return {kInvalid,
                        entry.name + " is not a " + (sequence ? "fixed document sequence" : "fixed document")};
            }
            list->rootAttributes = reader.Attributes();
            continue;
        }
        // The root has depth 0, so only its direct children count. Elements nested inside a child
        // come by later at depth 2 or more and are skipped.
        if (reader.Depth() != 1 || reader.LocalName() != childName) {
            continue;
        }
        ListEntryExtras extras;
        std::string source;
        for (auto& attribute : reader.Attributes()) {
            if (attribute.name == "Source") {
                source = attribute.value;
            } else {
                extras.attributes.push_back(std::move(attribute));
            }
        }
        auto part = ResolvePartReference(entry.name, source);
        if (!part) {
            return {kInvalid, entry.name + ": " + childName + " has no usable Source (\"" + source + "\")"};
        }
        // Only a fixed document keeps what is inside its children; for a sequence, just the
        // attributes are kept.
        if (!sequence) {
            extras.inner = reader.InnerXml();
            // The serialiser repeats the default namespace on each child; the root declares it.
            std::string repeated = " xmlns=\"" + list->rootNamespace + "\"";
            // Removes one copy per round until none is left. Declarations of other namespaces do
            // not match and stay.
            for (std::size_t at; (at = extras.inner.find(repeated)) != std::string::npos;) {
                extras.inner.erase(at, repeated.size());
            }
        }
        // A part missing from the package is no error here: Add records the name, and At looks it
        // up again.
        const auto found = package->Find(*part, &window);
        list->Add(*part, std::move(source), std::move(extras), found);
    }
    // NextElement returns false both at the end and on an error, so this test tells them apart. It
    // precedes the rootSeen test so that broken markup is reported with its own message, not as
    // empty.
    if (reader.Failed()) {
        return {kInvalid, entry.name + ": " + reader.Error()};
    }
    if (!rootSeen) {
        return {kInvalid, entry.name + " is empty"};
    }
    return {};
}

}  // namespace qv::pipeline
