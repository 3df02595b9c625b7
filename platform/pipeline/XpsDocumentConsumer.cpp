/*
 * Turns the parts a filter sends into entries of the output package. Ordinary parts are described
 * (name, type, bytes) and added at once, while the sequence, the documents and the package
 * relationships only have their names reserved, because their markup depends on everything sent
 * later. Finish builds that markup from the state gathered under m_lock and then commits or
 * discards the output. A sequence has to arrive before its first document. The factory functions
 * at the end tie a consumer to the job of the provider it reads from, so both share one namespace
 * and page record.
 */
#include "XpsDocumentConsumer.h"

namespace qv::pipeline {

// Parts of this pipeline answer IQvPart and give name, type and content directly. A part made
// elsewhere is read through its public stream interface instead, and fallbackKind then decides its
// content type.
Status XpsDocumentConsumer::Describe(IUnknown* part, PartKind fallbackKind, std::string* name, std::string* type,
                                     PartContent* content)
{
    ComPtr<IQvPart> ours;
    if (SUCCEEDED(part->QueryInterface(IID_IQvPart, ours.put_void()))) {
        *name = ours->PartName();
        *type = ours->PartContentType();
        // A part may carry no type of its own; its kind and name then supply one, so AddPart gets
        // the same kind of input on both paths.
        if (type->empty()) {
            *type = DefaultContentType(ours->Kind(), *name);
        }
        *content = ours->Content();
        return {};
    }
    *name = NameOfPart(part);
    std::string reason;
    // A foreign name is checked before its stream is opened, so a bad name costs no spooling and
    // the message can quote both name and reason.
    if (!IsValidPartName(*name, &reason)) {
        return {E_INVALIDARG, "a sent part has no valid name (\"" + *name + "\": " + reason + ")"};
    }
    *type = DefaultContentType(fallbackKind, *name);
    ComPtr<IPartBase> base;
    ComPtr<IFixedPage> page;
    ComPtr<IPrintReadStream> stream;
    // Stays E_NOINTERFACE if the part answers neither interface below, which the check after them
    // reports as unreadable.
    HRESULT hr = E_NOINTERFACE;
    if (SUCCEEDED(part->QueryInterface(IID_IPartBase, base.put_void()))) {
        hr = base->GetStream(stream.put());
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void()))) {
        hr = page->GetStream(stream.put());
    }
    // A call can succeed and still give no stream; that case is reported as E_POINTER, so the
    // Status never carries a success code with an error message.
    if (FAILED(hr) || !stream) {
        return {FAILED(hr) ? hr : E_POINTER, "cannot read " + *name};
    }
    return SpoolStream(stream.Get(), m_output->GetSpool(), content);
}

// Fills in name as well as writing the part, because callers need it as the target of the
// relationship they add next.
Status XpsDocumentConsumer::WritePart(IUnknown* part, PartKind kind, std::string* name)
{
    std::string type;
    PartContent content;
    QV_RETURN_IF_FAILED(Describe(part, kind, name, &type, &content));
    return m_output->AddPart(*name, type, content);
}

// Asks the holder which of the three ticket-bearing interfaces it has, page first, then document,
// then sequence. An empty ticketId is fine: RelationshipSet makes an id for it.
Status XpsDocumentConsumer::WriteTicket(IUnknown* holder, const std::string& holderName, const std::string& ticketId,
                                        RelationshipSet* relationships)
{
    ComPtr<IPartPrintTicket> ticket;
    HRESULT hr = E_NOINTERFACE;
    if (ComPtr<IFixedPage> page; SUCCEEDED(holder->QueryInterface(IID_IFixedPage, page.put_void()))) {
        hr = page->GetPrintTicket(ticket.put());
    } else if (ComPtr<IFixedDocument> document;
               SUCCEEDED(holder->QueryInterface(IID_IFixedDocument, document.put_void()))) {
        hr = document->GetPrintTicket(ticket.put());
    } else if (ComPtr<IFixedDocumentSequence> sequence;
               SUCCEEDED(holder->QueryInterface(IID_IFixedDocumentSequence, sequence.put_void()))) {
        hr = sequence->GetPrintTicket(ticket.put());
    }
    // Having no ticket is normal, so the holder goes out without a ticket relationship.
    if (hr == kNotFound || !ticket) {
        return {};
    }
    if (FAILED(hr)) {
        return {hr, "cannot take the print ticket of " + holderName};
    }
    std::string name;
    // The ticket is written before its relationship is added, since only WritePart yields the
    // target name.
    QV_RETURN_IF_FAILED(WritePart(ticket.Get(), PartKind::PrintTicket, &name));
    relationships->Add(ticketId, XpsRelationshipType(XpsNamespace(), RelationshipKind::PrintTicket), name);
    return {};
}

// Writes the parts that hang on a sequence or document and links them under their input id and
// type. The first failure stops the loop, leaving earlier parts already written.
Status XpsDocumentConsumer::WriteCarried(const std::vector<CarriedRelationship>& carried,
                                         RelationshipSet* relationships)
{
    for (const auto& relationship : carried) {
        std::string name;
        QV_RETURN_IF_FAILED(WritePart(relationship.part.Get(), PartKind::Other, &name));
        relationships->Add(relationship.id, relationship.type, name);
    }
    return {};
}

Status XpsDocumentConsumer::WriteRelationships(const std::string& holder, const RelationshipSet& relationships)
{
    // A holder that points at nothing gets no relationships part at all, rather than an empty one.
    if (relationships.List().empty()) {
        return {};
    }
    return m_output->AddGenerated(RelationshipsPartName(holder),
                                  "application/vnd.openxmlformats-package.relationships+xml",
                                  RelationshipsXml(relationships.List()));
}

// Besides writing the part, restores its link from the package root if the provider recorded one.
// A part with no recorded type is written but not linked from the root.
Status XpsDocumentConsumer::WriteUnknown(IUnknown* part)
{
    std::string name;
    QV_RETURN_IF_FAILED(WritePart(part, PartKind::Other, &name));
    ComPtr<IQvPart> ours;
    if (SUCCEEDED(part->QueryInterface(IID_IQvPart, ours.put_void()))) {
        auto [id, type] = ours->PackageRelationship();
        if (!type.empty()) {
            // Reserving does not block the owner: Add checks a given id only against ids in use.
            // If this part brings "R1" first, the sequence, added later with an empty id, becomes
            // "R2".
            m_packageRelationships.ReserveId(id);
            m_packageRelationships.Add(id, type, name);
        }
    }
    return {};
}

Status XpsDocumentConsumer::WriteSequence(IFixedDocumentSequence* sequence)
{
    // The output has one start part, so a second sequence is refused before anything is reserved
    // for it.
    if (m_haveSequence) {
        return {E_UNEXPECTED, "a second fixed document sequence was sent"};
    }
    ComPtr<IQvPart> ours;
    DocumentPart* document = nullptr;
    if (SUCCEEDED(sequence->QueryInterface(IID_IQvPart, ours.put_void()))) {
        document = ours->OurDocument();
    }
    std::string name = NameOfPart(sequence);
    std::string reason;
    if (!IsValidPartName(name, &reason)) {
        return {E_INVALIDARG, "the sequence has no valid name (\"" + name + "\": " + reason + ")"};
    }
    // The lists and the package relationships are written at the end, when they are known.
    m_output->Reserve("/_rels/.rels", "application/vnd.openxmlformats-package.relationships+xml");
    // Only the name and type are fixed here; Finish supplies the content through AddReserved under
    // the same name.
    m_output->Reserve(name, DefaultContentType(PartKind::FixedDocumentSequence, name));
    // Set after the name check, so a sequence refused for its name does not block a later one. A
    // failure further down still leaves the sequence counted as sent.
    m_haveSequence = true;
    m_sequenceName = name;
    // Kept for its root attributes, which Finish repeats. It stays null for a sequence made
    // elsewhere, and Finish then writes a plain root.
    m_sequenceList = document != nullptr ? document->List() : nullptr;
    if (m_sequenceList != nullptr) {
        // The lock ends with this block because XpsNamespace, called just below, takes it again. A
        // namespace already set by the provider wins over the one from the list.
        std::lock_guard lock(m_job->lock);
        if (m_job->xpsNamespace.empty()) {
            m_job->xpsNamespace = m_sequenceList->rootNamespace;
        }
    }
    // Has to follow the namespace step above, as the relationship type is built from that
    // namespace. The empty id asks for a generated one.
    m_packageRelationships.Add({}, XpsRelationshipType(XpsNamespace(), RelationshipKind::FixedRepresentation), name);
    RelationshipSet relationships;
    if (document != nullptr) {
        QV_RETURN_IF_FAILED(WriteCarried(document->Carried(), &relationships));
    }
    QV_RETURN_IF_FAILED(WriteTicket(sequence, name, document ? document->TicketRelationshipId() : "", &relationships));
    return WriteRelationships(name, relationships);
}

// Registers a document whose markup is completed in Finish. Carried parts and the ticket are
// written now, and the document joins m_documents only once those succeeded, so a failed one is
// not listed in the sequence.
Status XpsDocumentConsumer::WriteDocument(IFixedDocument* fixedDocument)
{
    if (!m_haveSequence) {
        return {E_UNEXPECTED, "a fixed document was sent before the fixed document sequence"};
    }
    ComPtr<IQvPart> ours;
    DocumentPart* document = nullptr;
    if (SUCCEEDED(fixedDocument->QueryInterface(IID_IQvPart, ours.put_void()))) {
        document = ours->OurDocument();
    }
    OutDocument out;
    out.name = NameOfPart(fixedDocument);
    out.pages = std::make_unique<SpooledText>(m_output->GetSpool());
    std::string reason;
    if (!IsValidPartName(out.name, &reason)) {
        return {E_INVALIDARG, "a fixed document has no valid name (\"" + out.name + "\": " + reason + ")"};
    }
    for (const auto& existing : m_documents) {
        // Names are compared by PartKey, the same key RelationshipSet uses for targets, instead of
        // as raw text.
        if (PartKey(existing.name) == PartKey(out.name)) {
            return {E_UNEXPECTED, "the fixed document " + out.name + " was sent twice"};
        }
    }
    m_output->Reserve(out.name, DefaultContentType(PartKind::FixedDocument, out.name));
    if (document != nullptr) {
        if (document->List() != nullptr) {
            // The attributes are copied, so the document's growing page list need not be kept
            // alive for them.
            out.rootAttributes = document->List()->rootAttributes;
        }
        out.slot = document->Slot();
    }
    RelationshipSet relationships;
    if (document != nullptr) {
        QV_RETURN_IF_FAILED(WriteCarried(document->Carried(), &relationships));
    }
    QV_RETURN_IF_FAILED(
        WriteTicket(fixedDocument, out.name, document ? document->TicketRelationshipId() : "", &relationships));
    m_documents.push_back(std::move(out));
    // The name is read from the stored entry because out was moved from in the line above.
    return WriteRelationships(m_documents.back().name, relationships);
}

// Ends the output one way or the other and works once. Everything reserved earlier gets its
// content here: each document, then the sequence, then the package relationships. Any failure on
// the way discards the output.
Status XpsDocumentConsumer::Finish(OutputDisposition disposition)
{
    // Set before waiting for the lock, so new sends are turned away while one already under way
    // can finish.
    m_closed.store(true);
    std::lock_guard lock(m_lock);
    if (m_finished) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    // Set before any work, so a failed or discarding call cannot be repeated on an output that is
    // already gone.
    m_finished = true;
    if (disposition == OutputDisposition::Discard) {
        m_output->Discard();
        return {};
    }
    if (!m_haveSequence) {
        m_output->Discard();
        return {E_UNEXPECTED, "nothing was sent: the output has no fixed document sequence"};
    }
    m_output->EndParts();
    std::string xps = XpsNamespace();
    std::string sequence =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
        RootXml(m_sequenceList != nullptr ? m_sequenceList->rootAttributes : std::vector<MarkupAttribute>{},
                "FixedDocumentSequence", xps);
    for (const auto& document : m_documents) {
        // If the document kept its input name, the reference repeats the slot's own Source text. A
        // renamed document gets its new absolute name, yet still keeps the slot's extra attributes
        // and inner markup.
        bool same = document.slot != nullptr && PartKey(document.slot->part) == PartKey(document.name);
        sequence += EntryXml("DocumentReference", same ? document.slot->Source() : document.name, document.slot.get());
        std::string head =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + RootXml(document.rootAttributes, "FixedDocument", xps);
        std::string tail = "</FixedDocument>";
        // Has to be computed before the next line moves head and tail away. With a head of 100
        // bytes, 2000 bytes of pages and the 16-byte tail, the size is 2116.
        const std::uint64_t size = head.size() + document.pages->Size() + tail.size();
        std::unique_ptr<ByteSource> markup = document.pages->Open(std::move(head), std::move(tail));
        // The pages are streamed between head and tail, so a document with many pages is not
        // joined into one string.
        if (Status status = m_output->AddReserved(document.name, *markup, size); !status.ok()) {
            m_output->Discard();
            return status;
        }
    }
    sequence += "</FixedDocumentSequence>";
    Status status = m_output->AddReserved(m_sequenceName, sequence);
    if (status.ok()) {
        status = m_output->AddReserved("/_rels/.rels", RelationshipsXml(m_packageRelationships.List()));
    }
    if (!status.ok()) {
        m_output->Discard();
        return status;
    }
    // Reached only when every reserved part has its content.
    return m_output->Commit();
}

namespace {

// The job a provider made here belongs to (null for a provider from elsewhere).
std::shared_ptr<JobState> JobOf(IXpsDocumentProvider* source)
{
    // The private interface is the test for origin: a provider that does not answer it has no job
    // to share.
    if (source != nullptr) {
        ComPtr<IQvPipelineObject> ours;
        if (SUCCEEDED(source->QueryInterface(IID_IQvPipelineObject, ours.put_void()))) {
            return ours->Job();
        }
    }
    return nullptr;
}

// Sets *consumer only on success; Detach passes the one reference on to the caller, who has to
// release it.
Status MakeConsumer(std::unique_ptr<OutputPackage> output, std::shared_ptr<JobState> job, const WarningSink& warnings,
                    IXpsDocumentConsumer** consumer)
{
    auto made = QvTryMakeObject<XpsDocumentConsumer>(std::move(output), std::move(job), warnings);
    if (!made) {
        return {E_OUTOFMEMORY, "out of memory"};
    }
    *consumer = made.Detach();
    return {};
}

}  // namespace

Status CreateXpsConsumer(const std::string& outputPath, IXpsDocumentProvider* source, const WarningSink& warnings,
                         IXpsDocumentConsumer** consumer)
{
    if (consumer == nullptr) {
        return {E_POINTER, "no place for the consumer"};
    }
    *consumer = nullptr;
    // A null job is allowed; the consumer's constructor then starts a fresh one.
    std::shared_ptr<JobState> job = JobOf(source);
    // Read before job is moved into MakeConsumer below. It is empty when there is no provider of
    // this pipeline or no package.
    std::string inputPath = job != nullptr && job->package != nullptr ? job->package->Path() : std::string();
    std::unique_ptr<OutputPackage> output;
    QV_RETURN_IF_FAILED(OutputPackage::Create(outputPath, inputPath, &output));
    return MakeConsumer(std::move(output), std::move(job), warnings, consumer);
}

// Follows the same steps as the path overload, but writes to an OutputFile the caller supplies.
Status CreateXpsConsumer(qv::OutputFile* output, IXpsDocumentProvider* source, const WarningSink& warnings,
                         IXpsDocumentConsumer** consumer)
{
    if (consumer == nullptr) {
        return {E_POINTER, "no place for the consumer"};
    }
    *consumer = nullptr;
    std::shared_ptr<JobState> job = JobOf(source);
    std::string inputPath = job != nullptr && job->package != nullptr ? job->package->Path() : std::string();
    std::unique_ptr<OutputPackage> package;
    QV_RETURN_IF_FAILED(OutputPackage::Create(output, inputPath, &package));
    return MakeConsumer(std::move(package), std::move(job), warnings, consumer);
}

// Reaches Finish through the private interface, so a consumer made elsewhere is refused with
// E_NOINTERFACE instead of being cast blindly.
Status FinishXpsConsumer(IXpsDocumentConsumer* consumer, OutputDisposition disposition)
{
    if (consumer == nullptr) {
        return {E_POINTER, "no consumer"};
    }
    ComPtr<IQvPipelineObject> ours;
    if (FAILED(consumer->QueryInterface(IID_IQvPipelineObject, ours.put_void()))) {
        return {E_NOINTERFACE, "the consumer was not made by this pipeline"};
    }
    return ours->Finish(disposition);
}

}  // namespace qv::pipeline
