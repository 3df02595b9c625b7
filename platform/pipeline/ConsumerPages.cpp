// The consumer's page side: writing a sent page with the resources it still uses, and the
// new empty parts a filter fills.
#include <deque>

#include "../com/FaultInjection.h"
#include "XpsDocumentConsumer.h"
#include "qv/atl.h"
#include "qv/result.h"

namespace qv::pipeline {
namespace {

bool IsPageResource(PartKind kind)
{
    return kind == PartKind::Image || kind == PartKind::Font || kind == PartKind::ResourceDictionary ||
           kind == PartKind::ColorProfile;
}

// One of our own parts is asked for its kind; the interface test is the fallback for parts that do
// not answer IQvPart.
bool IsDictionary(IUnknown* part)
{
    ComPtr<IQvPart> ours;
    if (SUCCEEDED(part->QueryInterface(IID_IQvPart, ours.put_void()))) {
        return ours->Kind() == PartKind::ResourceDictionary;
    }
    ComPtr<IPartResourceDictionary> dictionary;
    return SUCCEEDED(part->QueryInterface(IID_IPartResourceDictionary, dictionary.put_void()));
}

PartKind KindOfInterface(REFIID riid, const std::string& name)
{
    if (riid == IID_IPartImage) {
        return PartKind::Image;
    }
    if (riid == IID_IPartFont || riid == IID_IPartFont2) {
        return PartKind::Font;
    }
    if (riid == IID_IPartResourceDictionary) {
        return PartKind::ResourceDictionary;
    }
    if (riid == IID_IPartColorProfile) {
        return PartKind::ColorProfile;
    }
    if (riid == IID_IPartPrintTicket) {
        return PartKind::PrintTicket;
    }
    if (riid == IID_IPartThumbnail) {
        return PartKind::Thumbnail;
    }
    if (riid == IID_IPartDiscardControl) {
        return PartKind::DiscardControl;
    }
    // An interface that names no kind leaves the part name to decide, with an empty content type.
    return KindOfContentType("", name);
}

std::vector<PageResource> ListedResources(IFixedPage* page, FixedPagePart* ourPage)
{
    if (ourPage != nullptr) {
        return ourPage->Resources();
    }
    std::vector<PageResource> listed;
    ComPtr<IXpsPartIterator> iterator;
    // A page whose iterator cannot be had lists nothing; its resources can then still be found by
    // name in UsedResources.
    if (FAILED(page->GetXpsPartIterator(iterator.put())) || !iterator) {
        return listed;
    }
    for (iterator->Reset(); !iterator->IsDone(); iterator->Next()) {
        CComBSTR uri;
        ComPtr<IUnknown> part;
        if (SUCCEEDED(iterator->Current(&uri, part.put())) && part) {
            std::string name = NameOfPart(part.Get());
            // A foreign part may give no name of its own, and the iterator's URI stands in. The
            // relationship id and type stay empty, which WritePage handles when it adds the
            // relationship.
            listed.push_back({name.empty() ? Utf8FromBstr(uri) : name, part, {}, {}});
        }
    }
    return listed;
}

}  // namespace

// Walks the references outward from the page's markup. pending holds the keys still to look up,
// visited the ones already handled, and keep marks the candidates reached. The result follows the
// order of the candidates, not that of the references.
Status XpsDocumentConsumer::UsedResources(IFixedPage* page, const std::string& name, const PartContent& content,
                                          std::vector<PageResource>* used)
{
    ComPtr<IQvPart> ours;
    FixedPagePart* ourPage = nullptr;
    if (SUCCEEDED(page->QueryInterface(IID_IQvPart, ours.put_void()))) {
        ourPage = ours->OurPage();
    }
    std::vector<PageResource> candidates = ListedResources(page, ourPage);
    std::uint32_t depth =
        m_job->package != nullptr ? m_job->package->GetLimits().maxMarkupDepth : GetLimits().maxMarkupDepth;
    std::unordered_set<std::string> references;
    auto markup = content.Open();
    if (Status scan = CollectReferences(*markup, name, depth, &references); !scan.ok()) {
        // A read fault means the content itself cannot be had, so it fails the page. Any other
        // scan failure just leaves the use unknown, and dropping a resource the page needs would
        // be worse than writing a spare one.
        if (scan.hr == STG_E_READFAULT) {
            return scan;
        }
        Warn(scan.message + "; every part the page lists is kept");
        *used = std::move(candidates);
        return {};
    }
    std::unordered_map<std::string, std::size_t> byKey;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // emplace keeps the first of two candidates with the same key, so a later duplicate is
        // never marked and drops out of the result.
        byKey.emplace(PartKey(candidates[i].name), i);
    }
    std::vector<bool> keep(candidates.size(), false);
    std::unordered_set<std::string> visited;
    std::deque<std::string> pending(references.begin(), references.end());
    while (!pending.empty()) {
        std::string key = std::move(pending.front());
        pending.pop_front();
        // Dictionaries can refer to each other, or several to one image; without this check a
        // cycle would never empty the queue.
        if (!visited.insert(key).second) {
            continue;
        }
        auto found = byKey.find(key);
        if (found == byKey.end()) {
            // A resource the page draws but nobody attached to it: still part of the job.
            if (auto made = m_newParts.find(key); made != m_newParts.end()) {
                // Parts made by GetNewEmptyPart are tried before the input package, so a filter's
                // new part wins over an input part with the same key.
                candidates.push_back({NameOfPart(made->second.Get()), made->second, {}, {}});
            } else if (const auto entry =
                           m_job->package != nullptr ? m_job->package->Find(key) : std::optional<PartEntry>()) {
                PartKind kind = KindOfContentType(m_job->package->ContentType(entry->name), entry->name);
                // A reference to some other kind of part, such as another page, does not make that
                // part a resource of this page.
                if (!IsPageResource(kind)) {
                    continue;
                }
                candidates.push_back({entry->name, MakeInputPart(m_job->package, *entry, kind), {}, {}});
            } else {
                continue;
            }
            // keep must grow together with candidates, since both are used with the same index.
            // The push_back above can also move the elements, so the reference to the resource is
            // taken only after this block.
            keep.push_back(false);
            found = byKey.emplace(key, candidates.size() - 1).first;
        }
        std::size_t index = found->second;
        keep[index] = true;
        PageResource& resource = candidates[index];
        if (!resource.part || !IsDictionary(resource.part.Get())) {
            continue;
        }
        // Images and fonts a dictionary uses are used by the page that uses the dictionary.
        std::string dictionaryName, type;
        PartContent dictionary;
        QV_RETURN_IF_FAILED(
            Describe(resource.part.Get(), PartKind::ResourceDictionary, &dictionaryName, &type, &dictionary));
        std::unordered_set<std::string> inner;
        auto dictionaryMarkup = dictionary.Open();
        if (Status scan = CollectReferences(*dictionaryMarkup, dictionaryName, depth, &inner); !scan.ok()) {
            if (scan.hr == STG_E_READFAULT) {
                return scan;
            }
            // The same fallback as for the page itself. The candidates by now include parts found
            // by name along the way, and those are kept as well.
            Warn(scan.message + "; every part the page lists is kept");
            *used = std::move(candidates);
            return {};
        }
        // If the page names a dictionary and the dictionary names an image, the dictionary is kept
        // in one round and the image queued here is kept in a later one.
        pending.insert(pending.end(), inner.begin(), inner.end());
    }
    used->clear();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (keep[i]) {
            used->push_back(std::move(candidates[i]));
        }
    }
    return {};
}

Status XpsDocumentConsumer::WritePage(IFixedPage* page)
{
    // A page is listed under the document sent last, so there has to be one.
    if (m_documents.empty()) {
        return {E_UNEXPECTED, "a fixed page was sent before any fixed document"};
    }
    ComPtr<IQvPart> ours;
    FixedPagePart* ourPage = nullptr;
    if (SUCCEEDED(page->QueryInterface(IID_IQvPart, ours.put_void()))) {
        ourPage = ours->OurPage();
    }
    std::string name, type;
    PartContent content;
    QV_RETURN_IF_FAILED(Describe(page, PartKind::FixedPage, &name, &type, &content));
    bool added = false;
    QV_RETURN_IF_FAILED(m_output->AddPart(name, type, content, &added));
    // When AddPart adds nothing, the resources, ticket and relationships are skipped, yet the page
    // still gets its entry in the document's list below.
    if (added) {
        std::vector<PageResource> used;
        QV_RETURN_IF_FAILED(UsedResources(page, name, content, &used));
        std::vector<CarriedRelationship> carried =
            ourPage != nullptr ? ourPage->Carried() : std::vector<CarriedRelationship>{};
        std::string ticketId = ourPage != nullptr ? ourPage->TicketRelationshipId() : std::string();
        RelationshipSet relationships;
        // Every id already in use is reserved before the first Add. Resources come first and some
        // have no id, so one made up for them could otherwise clash with a carried or ticket id
        // that is added later.
        for (const auto& resource : used) {
            relationships.ReserveId(resource.relationshipId);
        }
        for (const auto& relationship : carried) {
            relationships.ReserveId(relationship.id);
        }
        relationships.ReserveId(ticketId);
        std::string required = XpsRelationshipType(XpsNamespace(), RelationshipKind::RequiredResource);
        for (const auto& resource : used) {
            std::string resourceName;
            QV_RETURN_IF_FAILED(WritePart(resource.part.Get(), PartKind::Other, &resourceName));
            // Resources of foreign pages, and those found by name, come with an empty id and type;
            // the type then falls back to the required-resource relationship.
            relationships.Add(resource.relationshipId,
                              resource.relationshipType.empty() ? required : resource.relationshipType, resourceName);
        }
        QV_RETURN_IF_FAILED(WriteTicket(page, name, ticketId, &relationships));
        QV_RETURN_IF_FAILED(WriteCarried(carried, &relationships));
        // The relationships are written last because the ticket and the carried parts still add to
        // the set.
        QV_RETURN_IF_FAILED(WriteRelationships(name, relationships));
    }
    std::shared_ptr<const ListEntry> slot = ourPage != nullptr ? ourPage->Slot() : nullptr;
    // A page that still has the name of its slot is listed with the slot's own source text; a
    // renamed page is listed under its new name. Comparing keys rather than raw names decides
    // which case applies.
    bool same = slot != nullptr && PartKey(slot->part) == PartKey(name);
    if (!m_documents.back().pages->Append(EntryXml("PageContent", same ? slot->Source() : name, slot.get()))) {
        return {STG_E_MEDIUMFULL, "cannot keep the page list of " + m_documents.back().name + " in the spool file" +
                                      m_output->GetSpool()->Reason()};
    }
    return {};
}

STDMETHODIMP XpsDocumentConsumer::GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** newObject,
                                                  IPrintWriteStream** stream)
try {
    if (uri == nullptr || newObject == nullptr || stream == nullptr) {
        return E_POINTER;
    }
    *newObject = nullptr;
    *stream = nullptr;
    if (m_closed.load()) {
        return m_error.Set(kClosed, "a new part was asked for after CloseSender");
    }
    if (qv::detail::ShouldFail(QV_FAULT_NEW_PART)) {
        return E_OUTOFMEMORY;
    }
    // Held to the end of the call, so the page in hand and m_newParts are used under one lock.
    std::lock_guard lock(m_lock);
    ComPtr<IUnknown> last = m_job->PageInHand();
    FixedPagePart* lastPage = nullptr;
    ComPtr<IQvPart> lastOurs;
    if (last && SUCCEEDED(last->QueryInterface(IID_IQvPart, lastOurs.put_void()))) {
        lastPage = lastOurs->OurPage();
    }
    std::string requested = Utf8FromWide(uri);
    // Part names never hold backslashes or empty segments, though references in markup may.
    if (requested.find('\\') != std::string::npos || requested.find("//") != std::string::npos) {
        return m_error.Set(E_INVALIDARG, "invalid name for a new part \"" + requested + "\"");
    }
    // Relative names follow the page in hand, so relative references in its markup still hold.
    auto name = ResolvePartReference(lastPage != nullptr ? lastPage->PartName() : std::string("/"), requested);
    // This text stands when no name could be resolved at all; otherwise IsValidPartName is given
    // the chance to replace it.
    std::string reason = "it leaves the package";
    if (!name || !IsValidPartName(*name, &reason)) {
        return m_error.Set(E_INVALIDARG, "invalid name for a new part \"" + requested + "\": " + reason);
    }
    // The write stream and the part's content share these extents, so the part can be handed out
    // while still empty and what the filter writes through the stream becomes its content.
    auto extents = std::make_shared<SpoolExtents>(m_output->GetSpool());
    ComPtr<IPrintWriteStream> writeStream;
    if (HRESULT hr = MakeWriteStream(extents, writeStream.put()); FAILED(hr)) {
        return hr;
    }
    PartContent content{nullptr, nullptr, extents};
    if (riid == IID_IFixedPage) {
        auto page = QvTryMakeObject<FixedPagePart>(*name, content, m_job->package);
        if (!page) {
            return E_OUTOFMEMORY;
        }
        page->SetWriteStream(writeStream);
        if (lastPage != nullptr) {
            // The new page stands in for the page in hand: its slot and story fragments.
            page->SetSlot(lastPage->Slot());
            page->SetCarried(lastPage->Carried());
        }
        *newObject = static_cast<IFixedPage*>(page.Detach());
    } else {
        PartKind kind = KindOfInterface(riid, *name);
        auto part = QvTryMakeObject<PackagePart>(*name, kind, DefaultContentType(kind, *name), content);
        if (!part) {
            return E_OUTOFMEMORY;
        }
        // On failure the part goes away with its local reference, before it is recorded in
        // m_newParts, and the caller's stream pointer is still null.
        if (HRESULT hr = part->QueryInterface(riid, newObject); FAILED(hr)) {
            return hr;
        }
        // Recorded so UsedResources can find the part when a page's markup names it without
        // listing it; a later part with the same key replaces this one. The cast just chooses the
        // base that supplies the IUnknown and says nothing about the kind. New pages are not
        // recorded here.
        m_newParts[PartKey(*name)] = ComPtr<IUnknown>(static_cast<IPartImage*>(part.Get()));
    }
    *stream = writeStream.Detach();
    return S_OK;
}
QV_CATCH_RETURN()

}  // namespace qv::pipeline
