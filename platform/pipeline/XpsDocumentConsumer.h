// The document consumer: writes what a filter sends into the output package. The page
// logic (which resources a sent page still uses, new empty parts) is in ConsumerPages.cpp.
#pragma once

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "MarkupReferences.h"
#include "OutputPackage.h"
#include "PartName.h"
#include "PipelineText.h"
#include "Relationships.h"
#include "XpsDocumentProvider.h"
#include "qv/result.h"

namespace qv::pipeline {

inline constexpr HRESULT kClosed = HRESULT_FROM_WIN32(5023);  // the object is not in a state for this call
// WriteTicket takes this result as "no ticket", not as a failure.
inline constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

struct OutRelationship {
    std::string id;
    std::string type;
    std::string target;  // absolute part name
};

// Writes the entries in list order and escapes each value, since ids and types can come straight
// from an input file. An empty list still yields a complete root element.
inline std::string RelationshipsXml(const std::vector<OutRelationship>& relationships)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& relationship : relationships) {
        xml += "<Relationship Id=\"" + EscapeXml(relationship.id) + "\" Type=\"" + EscapeXml(relationship.type) +
               "\" Target=\"" + EscapeXml(relationship.target) + "\"/>";
    }
    return xml + "</Relationships>";
}

// Ids kept from the input stay; new ones take the next "R<n>" that no input id uses.
class RelationshipSet {
public:
    // Ids of the input must be known before new ones are made.
    void ReserveId(const std::string& id) { m_reserved.insert(id); }
    // A second link of the same type to the same target is dropped and the first keeps its id, so
    // callers cannot count on the id they passed being used.
    void Add(std::string id, std::string type, std::string target)
    {
        for (const auto& existing : m_list) {
            if (existing.type == type && PartKey(existing.target) == PartKey(target)) {
                return;
            }
        }
        // A given id is refused only if an entry already has it, so an id that is merely reserved
        // is still free for its owner. Generated ids avoid both sets: with "R1" taken and "R2"
        // reserved, an empty id becomes "R3" and m_next moves to 4.
        if (id.empty() || m_taken.count(id) != 0) {
            do {
                id = "R" + std::to_string(m_next++);
            } while (m_taken.count(id) != 0 || m_reserved.count(id) != 0);
        }
        m_taken.insert(id);
        m_list.push_back({std::move(id), std::move(type), std::move(target)});
    }
    const std::vector<OutRelationship>& List() const { return m_list; }

private:
    std::vector<OutRelationship> m_list;
    // Ids set aside for input parts; an id here may not be in m_list yet.
    std::unordered_set<std::string> m_reserved;
    // Ids of the entries in m_list, one for each.
    std::unordered_set<std::string> m_taken;
    unsigned m_next = 1;
};

// Builds one list entry, putting back the extra attributes and inner markup the input entry had. A
// null slot, as for a document made elsewhere, gives a bare self-closed element with just its
// Source.
inline std::string EntryXml(const char* element, const std::string& source, const ListEntry* slot)
{
    std::string xml = std::string("<") + element + " Source=\"" + EscapeXml(source) + "\"";
    if (slot != nullptr && slot->extras != nullptr) {
        for (const auto& attribute : slot->extras->attributes) {
            xml += " " + attribute.name + "=\"" + EscapeXml(attribute.value) + "\"";
        }
        if (!slot->extras->inner.empty()) {
            // The inner text is already markup, so it goes in unescaped; escaping would turn its
            // elements into plain text.
            return xml + ">" + slot->extras->inner + "</" + element + ">";
        }
    }
    return xml + "/>";
}

// Builds only the opening tag; the caller adds the closing one.
inline std::string RootXml(const std::vector<MarkupAttribute>& attributes, const char* rootName, const std::string& xps)
{
    std::string xml = std::string("<") + rootName;
    bool declared = false;
    for (const auto& attribute : attributes) {
        xml += " " + attribute.name + "=\"" + EscapeXml(attribute.value) + "\"";
        declared = declared || attribute.name == "xmlns";
    }
    // The default namespace is added only if the input attributes did not declare it, because XML
    // forbids the same attribute twice on one element. An input declaration therefore wins over
    // xps.
    if (!declared) {
        xml += " xmlns=\"" + EscapeXml(xps) + "\"";
    }
    return xml + ">";
}

// What Finish needs to write one document after all its pages have been sent. It can be moved but
// not copied, because it owns its spooled pages.
struct OutDocument {
    std::string name;
    // The input document's root attributes; not its list, which grows with its pages.
    std::vector<MarkupAttribute> rootAttributes;
    // The sequence entry the document came from; null if it was not made by this pipeline.
    std::shared_ptr<const ListEntry> slot;
    std::unique_ptr<SpooledText> pages;  // PageContent markup in send order
};

// Each Send method goes through Guarded, which serializes the work, turns a Status into an HRESULT
// and keeps the message for LastError.
class XpsDocumentConsumer final : public QvComObject<XpsDocumentConsumer, IXpsDocumentConsumer, IQvPipelineObject> {
public:
    XpsDocumentConsumer(std::unique_ptr<OutputPackage> output, std::shared_ptr<JobState> job, WarningSink warnings)
        : m_output(std::move(output)), m_job(std::move(job)), m_warnings(std::move(warnings))
    {
        // The other methods use m_job without a null check, so it has to exist even when there is
        // no provider of this pipeline.
        if (m_job == nullptr) {
            m_job = std::make_shared<JobState>();
        }
    }

    STDMETHODIMP SendXpsUnknown(IUnknown* part) override
    try {
        return Guarded(part, [&] { return WriteUnknown(part); });
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SendXpsDocument(IXpsDocument* document) override
    try {
        // Nothing is written for this object, but the null and closed checks still apply. The
        // provider hands out the package's thumbnail as a part of its own, so it is not lost here.
        return Guarded(document, [&] { return Status{}; });
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* sequence) override
    try {
        return Guarded(sequence, [&] { return WriteSequence(sequence); });
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SendFixedDocument(IFixedDocument* document) override
    try {
        return Guarded(document, [&] { return WriteDocument(document); });
    }
    QV_CATCH_RETURN()
    STDMETHODIMP SendFixedPage(IFixedPage* page) override
    try {
        const HRESULT hr = Guarded(page, [&] { return WritePage(page); });
        if (SUCCEEDED(hr)) {
            // Runs after Guarded has released m_lock, and only for a page that was really written,
            // so a failed page is not counted as sent.
            m_job->PageSent();
        }
        return hr;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP CloseSender() override
    try {
        // Raised before the lock is taken, so sends queued behind the current one find the flag
        // set and give up.
        m_closed.store(true);
        // Waits for a send under way on the pipeline thread, so the output is never cut mid-part.
        std::lock_guard lock(m_lock);
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** newObject, IPrintWriteStream** stream) override;

    std::string LastError() override { return m_error.Get(); }
    std::shared_ptr<JobState> Job() override { return m_job; }

    Status Finish(OutputDisposition disposition) override;

private:
    // The common frame around a send. Exceptions end here as error codes with a message, so none
    // leaves through the COM interface.
    template <class Work>
    HRESULT Guarded(IUnknown* part, Work work)
    {
        if (part == nullptr) {
            return E_POINTER;
        }
        // Turns late sends away without making them wait for the lock.
        if (m_closed.load()) {
            return m_error.Set(kClosed, "a part was sent after CloseSender");
        }
        std::lock_guard lock(m_lock);
        // Checked again because CloseSender or Finish may have raised the flag while this call
        // waited for the lock.
        if (m_closed.load()) {
            return m_error.Set(kClosed, "a part was sent after CloseSender");
        }
        try {
            Status status = work();
            return status.ok() ? S_OK : m_error.Set(status.hr, status.message);
        } catch (const std::bad_alloc&) {
            return m_error.Set(E_OUTOFMEMORY, "out of memory");
        } catch (...) {
            return m_error.Set(E_FAIL, "unexpected failure while writing the output");
        }
    }

    void Warn(const std::string& text)
    {
        if (m_warnings) {
            m_warnings(text);
        }
    }

    // Falls back to the Microsoft namespace until an input has set one. It returns a copy made
    // under the job's lock, so it may not be called with that lock held.
    std::string XpsNamespace()
    {
        std::lock_guard lock(m_job->lock);
        return m_job->xpsNamespace.empty() ? std::string(kMsXpsNamespace) : m_job->xpsNamespace;
    }

    // The part's bytes, content type and name, whoever made it.
    Status Describe(IUnknown* part, PartKind fallbackKind, std::string* name, std::string* type, PartContent* content);
    Status WritePart(IUnknown* part, PartKind kind, std::string* name);
    Status WriteTicket(IUnknown* holder, const std::string& holderName, const std::string& ticketId,
                       RelationshipSet* relationships);
    Status WriteCarried(const std::vector<CarriedRelationship>& carried, RelationshipSet* relationships);
    Status WriteRelationships(const std::string& holder, const RelationshipSet& relationships);
    Status WriteUnknown(IUnknown* part);
    Status WriteSequence(IFixedDocumentSequence* sequence);
    Status WriteDocument(IFixedDocument* document);
    Status WritePage(IFixedPage* page);
    Status UsedResources(IFixedPage* page, const std::string& name, const PartContent& content,
                         std::vector<PageResource>* used);

    std::unique_ptr<OutputPackage> m_output;
    std::shared_ptr<JobState> m_job;
    WarningSink m_warnings;
    ErrorNote m_error;
    // Atomic because Guarded reads it before taking m_lock, and CloseSender and Finish set it
    // before taking the lock.
    std::atomic<bool> m_closed{false};
    // Held through a whole send and through Finish, so the members below change on one thread at a
    // time.
    std::mutex m_lock;
    bool m_finished = false;
    bool m_haveSequence = false;
    std::string m_sequenceName;
    // Null for a sequence made elsewhere; RootXml then gets an empty attribute list.
    std::shared_ptr<const DocumentList> m_sequenceList;
    std::vector<OutDocument> m_documents;
    // New parts by PartKey: a page that draws one its filter never attached still gets it.
    std::unordered_map<std::string, ComPtr<IUnknown>> m_newParts;
    RelationshipSet m_packageRelationships;
};

}  // namespace qv::pipeline
