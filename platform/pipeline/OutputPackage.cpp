/*
 * Writes parts to a zip in the order of the calls, using the PartKey of each name to decide
 * whether it is still free. Begin sets up the key set and the spool, and Create then attaches the
 * writer, whose presence marks the package as open. Each add checks the keys, writes through the
 * writer, records the key and notes the content type. Reserve claims names early, EndParts drops
 * the keys while AddReserved still works, and Commit turns the noted types into the last item
 * before completing the zip. Commit and Discard both release the writer, after which the adds and
 * Commit return E_UNEXPECTED.
 */
#include "OutputPackage.h"

#include <unistd.h>

#include "PartName.h"
#include "PipelineText.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kWriteFault = STG_E_WRITEFAULT;

// Only A to Z change, whatever the locale, and the bytes of multi-byte characters pass through as
// they are.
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

Compression CompressionFor(const std::string& contentType)
{
    // Compressed image data does not shrink; deflating it again only costs time. A TIFF may
    // hold raw strips or compressed ones (then deflating it costs a fifth of a conversion to
    // save 2 %): its first bytes decide.
    if (contentType == "image/jpeg" || contentType == "image/png" || contentType == "image/vnd.ms-photo") {
        return Compression::Store;
    }
    return contentType == "image/tiff" ? Compression::Probe : Compression::Deflate;
}

}  // namespace

Status OutputPackage::Create(const std::string& outputPath, const std::string& inputPath,
                             std::unique_ptr<OutputPackage>* package)
{
    if (outputPath.empty()) {
        return {E_INVALIDARG, "no output path"};
    }
    qv::FileIdentity input;
    qv::FileIdentity output;
    std::string ignored;
    // The files are compared by identity, not by the text of their paths. When either one cannot
    // be identified, the comparison is passed over and creation goes on.
    if (!inputPath.empty() && qv::IdentifyFile(inputPath, &input, &ignored) &&
        qv::IdentifyFile(outputPath, &output, &ignored) && input == output) {
        return {E_INVALIDARG, "the output " + outputPath + " is the input"};
    }
    std::unique_ptr<OutputPackage> made;
    QV_RETURN_IF_FAILED(Begin(&made));
    QV_RETURN_IF_FAILED(ZipWriter::Create(outputPath, &made->m_writer));
    *package = std::move(made);
    return {};
}

Status OutputPackage::Create(qv::OutputFile* output, const std::string& inputPath,
                             std::unique_ptr<OutputPackage>* package)
{
    if (output == nullptr) {
        return {E_INVALIDARG, "no output file"};
    }
    qv::FileIdentity input;
    std::string ignored;
    if (!inputPath.empty() && qv::IdentifyFile(inputPath, &input, &ignored) && input == output->Identity()) {
        return {E_INVALIDARG, "the output " + output->Name() + " is the input"};
    }
    std::unique_ptr<OutputPackage> made;
    QV_RETURN_IF_FAILED(Begin(&made));
    QV_RETURN_IF_FAILED(ZipWriter::Create(output, &made->m_writer));
    *package = std::move(made);
    return {};
}

// Makes everything but the writer, which both Create overloads attach afterwards. They hand the
// package out only when that has worked too, so a caller sees no half-made one.
Status OutputPackage::Begin(std::unique_ptr<OutputPackage>* made)
{
    made->reset(new OutputPackage());
    OutputPackage* package = made->get();
    package->m_keys = NameSet([package](std::uint64_t record, std::string* key) {
        // The raw pointer stays good when the unique_ptr is moved, since the object itself stays
        // where it is on the heap. The writer is tested because this reader exists before it does.
        // Items have no leading slash, so it is put back before the key is made.
        std::string item;
        if (package->m_writer == nullptr || !package->m_writer->ItemAt(record, &item)) {
            return false;
        }
        *key = PartKey("/" + item);
        return true;
    });
    (*made)->m_keys.Insert(PartKey("/[Content_Types].xml"));  // written by Commit
    std::string spoolError;
    (*made)->m_spool = Spool::Create(&spoolError);
    if ((*made)->m_spool == nullptr) {
        return {kWriteFault, spoolError};
    }
    return {};
}

bool OutputPackage::Has(std::string_view name) const { return !m_partsEnded && m_keys.Contains(PartKey(name)); }

// Builds the lists that Commit writes out. If the first png part is image/png, that becomes the
// Default for png; a later png part with the same type adds nothing, while one with another type
// gets an Override under its own name. A name without an extension gets an Override too.
void OutputPackage::NoteType(const std::string& name, const std::string& contentType)
{
    if (contentType.empty()) {
        return;
    }
    std::string extension = Lower(PartExtension(name));
    // The first type seen for an extension becomes its Default; others are overridden.
    if (!extension.empty()) {
        auto [slot, inserted] = m_defaults.emplace(extension, contentType);
        if (inserted || slot->second == contentType) {
            return;
        }
    }
    m_overrides.emplace_back(name, contentType);
}

Status OutputPackage::AddPart(const std::string& name, const std::string& contentType, const PartContent& content,
                              bool* added)
{
    if (added != nullptr) {
        *added = false;
    }
    if (m_writer == nullptr || m_partsEnded) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    // The package's own parts are written by the package alone.
    if (IsPackageReservedName(name)) {
        // Leaving such a part out is not an error: the caller gets success, with false in *added.
        // AddGenerated has no such check, so the program's own relationships parts go through
        // there.
        return {};
    }
    const std::string key = PartKey(name);
    if (m_keys.Contains(key)) {
        // A name already taken is a success without a write, unless the key set has failed, in
        // which case its answers no longer count.
        return NamesReadable();
    }
    // A miss can also mean that a name could not be read back during the search. Checking before
    // the write keeps a name from being written twice on the strength of such a miss.
    QV_RETURN_IF_FAILED(NamesReadable());
    Status status;
    // Only a part that comes whole from an input package, with no spooled bytes of its own, can be
    // copied raw. A pieced entry has to be read through Open, which takes the other branch.
    if (content.spool == nullptr && content.entry != nullptr && !content.entry->Pieced()) {
        // Unchanged and stored whole: the stored bytes are copied as they are, checked as
        // they pass. (The package holds stored and deflated entries only.)
        const ZipItem& item = content.entry->item;
        // The method, checksum and both sizes come from the input's entry, since nothing is
        // inflated here that could yield them afresh.
        const RawEntry raw{item.method, item.crc, item.compressedSize, item.size};
        std::uint64_t offset = 0;
        status = content.package->DataOffset(item, &offset);
        if (status.ok()) {
            status = m_writer->AddVerified(name.substr(1), raw, content.package->File(), offset);
        }
    } else {
        auto source = content.Open();
        // Zip items carry no leading slash, so "/Pages/1.fpage" is written as "Pages/1.fpage". The
        // name must therefore start with one.
        status = m_writer->AddData(name.substr(1), *source, content.Size(), CompressionFor(contentType));
    }
    // A part that failed half-written still takes its name, as a written one does.
    m_keys.Add(key, status.ok() ? std::optional<std::uint64_t>(m_writer->LastRecord()) : std::nullopt);
    if (!status.ok()) {
        return status;
    }
    NoteType(name, contentType);
    if (added != nullptr) {
        *added = true;
    }
    return {};
}

Status OutputPackage::AddGenerated(const std::string& name, const std::string& contentType, const std::string& bytes)
{
    if (m_writer == nullptr || m_partsEnded) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    const std::string key = PartKey(name);
    if (m_keys.Contains(key)) {
        return NamesReadable();
    }
    QV_RETURN_IF_FAILED(NamesReadable());
    NoteType(name, contentType);
    MemorySource source(bytes);
    Status status = m_writer->AddData(name.substr(1), source, bytes.size(), Compression::Deflate);
    // After a good write the set needs only the record number, from which the name can be read
    // back. After a failed one there is no record to point to, so the set keeps the name itself.
    m_keys.Add(key, status.ok() ? std::optional<std::uint64_t>(m_writer->LastRecord()) : std::nullopt);
    return status;
}

Status OutputPackage::NamesReadable() const
{
    if (m_keys.Failed()) {
        return {kWriteFault, "cannot read the spooled central directory"};
    }
    return {};
}

// Has answers false from here on, even for names that were written, because the keys are gone.
// AddReserved does not consult them and goes on working.
void OutputPackage::EndParts()
{
    m_partsEnded = true;
    m_keys = NameSet();
}

// The key makes a later AddPart or AddGenerated of this name leave its part out. The type is noted
// now, as AddReserved takes none.
void OutputPackage::Reserve(const std::string& name, const std::string& contentType)
{
    m_keys.Insert(PartKey(name));
    NoteType(name, contentType);
}

Status OutputPackage::AddReserved(const std::string& name, const std::string& bytes)
{
    MemorySource source(bytes);
    return AddReserved(name, source, bytes.size());
}

// Neither the key nor the type is recorded here, so the name must have been claimed with Reserve
// first. The end of the parts is not tested, which lets this run after EndParts.
Status OutputPackage::AddReserved(const std::string& name, ByteSource& bytes, std::uint64_t size)
{
    if (m_writer == nullptr) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    return m_writer->AddData(name.substr(1), bytes, size, Compression::Deflate);
}

Status OutputPackage::Commit()
{
    if (m_writer == nullptr) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    // Emplace keeps a type already noted for rels and adds this one only when there is none.
    m_defaults.emplace("rels", "application/vnd.openxmlformats-package.relationships+xml");
    for (const auto& [extension, type] : m_defaults) {
        xml += "<Default Extension=\"" + EscapeXml(extension) + "\" ContentType=\"" + EscapeXml(type) + "\"/>";
    }
    for (const auto& [name, type] : m_overrides) {
        xml += "<Override PartName=\"" + EscapeXml(name) + "\" ContentType=\"" + EscapeXml(type) + "\"/>";
    }
    xml += "</Types>";
    MemorySource types(xml);
    // Written last because the types are complete only once the parts are in. Its name was claimed
    // in Begin, so no part can have taken it.
    Status status = m_writer->AddData("[Content_Types].xml", types, xml.size(), Compression::Deflate);
    if (status.ok()) {
        status = m_writer->Commit();
    }
    // Released on success and failure alike, so a second Commit returns E_UNEXPECTED.
    m_writer.reset();  // a failed commit removes the temporary file
    return status;
}

void OutputPackage::Discard() { m_writer.reset(); }

// Reads the stream from its start in blocks of 64 KB and appends them to extents in the shared
// spool. *content is set only once the whole stream is in, and a failed read returns the stream's
// own code.
Status SpoolStream(IPrintReadStream* stream, const std::shared_ptr<Spool>& spool, PartContent* content)
{
    auto extents = std::make_shared<SpoolExtents>(spool);
    ULONGLONG ignored = 0;
    stream->Seek(0, STREAM_SEEK_SET, &ignored);
    std::vector<char> buffer(65536);
    for (;;) {
        ULONG read = 0;
        BOOL end = FALSE;
        HRESULT hr = stream->ReadBytes(buffer.data(), static_cast<ULONG>(buffer.size()), &read, &end);
        if (FAILED(hr)) {
            return {hr, "cannot read a part's stream"};
        }
        // Bytes are appended before the end flag is looked at, since the last call may bring both.
        // A read of nothing also ends the loop, so a stream that never sets the flag cannot spin
        // here.
        if (read > 0 && !extents->Append(buffer.data(), read)) {
            return {kWriteFault, "cannot spool a part" + spool->Reason()};
        }
        if (end || read == 0) {
            break;
        }
    }
    *content = PartContent{nullptr, nullptr, extents};
    return {};
}

}  // namespace qv::pipeline
