#include "OutputPackage.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "PartName.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kWriteFault = STG_E_WRITEFAULT;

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

std::string Escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// libzip reads a part's bytes through this when they cannot be copied as they are stored.
struct ContentSource {
    PartContent content;
    std::unique_ptr<ByteSource> reader;
    zip_error_t error;
};

zip_int64_t ContentCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<ContentSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->reader = source->content.Open();
        return 0;
    case ZIP_SOURCE_READ: {
        std::int64_t got = source->reader->Read(data, static_cast<std::size_t>(length));
        if (got < 0) {
            zip_error_set(&source->error, ZIP_ER_READ, EIO);
            return -1;
        }
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        source->reader.reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source->content.Size();
        st->mtime = time(nullptr);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_source_t* MakeContentSource(zip_t* archive, PartContent content)
{
    auto* state = new (std::nothrow) ContentSource{std::move(content), nullptr, {}};
    if (state == nullptr) {
        return nullptr;
    }
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive, ContentCallback, state);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

bool IsStoredAsIs(const std::string& contentType)
{
    // Compressed image data does not shrink; deflating it again only costs time.
    return contentType == "image/jpeg" || contentType == "image/png" || contentType == "image/vnd.ms-photo";
}

}  // namespace

OutputPackage::~OutputPackage() { Discard(); }

Status OutputPackage::Create(const std::string& outputPath, const std::string& inputPath,
                             std::unique_ptr<OutputPackage>* package)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path output(outputPath);
    if (outputPath.empty()) {
        return {E_INVALIDARG, "no output path"};
    }
    if (!inputPath.empty()) {
        bool same = fs::exists(output, error) && fs::equivalent(output, fs::path(inputPath), error);
        if (same || fs::weakly_canonical(output, error) == fs::weakly_canonical(fs::path(inputPath), error)) {
            return {E_INVALIDARG, "the output " + outputPath + " is the input"};
        }
    }
    if (fs::is_directory(output, error)) {
        return {E_INVALIDARG, "the output " + outputPath + " is a folder"};
    }
    fs::path folder = output.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (!fs::is_directory(folder, error) || access(folder.c_str(), W_OK | X_OK) != 0) {
        return {E_ACCESSDENIED, "cannot write to the folder " + folder.string()};
    }
    std::unique_ptr<OutputPackage> made(new OutputPackage());
    made->m_path = outputPath;
    std::string spoolError;
    made->m_spool = Spool::Create(&spoolError);
    if (made->m_spool == nullptr) {
        return {kWriteFault, spoolError};
    }
    int code = 0;
    // libzip writes nothing until Commit, and then to a temporary file beside the target.
    made->m_archive = zip_open(outputPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (made->m_archive == nullptr) {
        return {kWriteFault, "cannot create " + outputPath};
    }
    // The content types part comes first, as readers that stream a package expect.
    zip_uint64_t index = 0;
    if (Status status = made->Reserve("/[Content_Types].xml", "", &index); !status.ok()) {
        return status;
    }
    made->m_contentTypesIndex = index;
    *package = std::move(made);
    return {};
}

bool OutputPackage::Has(std::string_view name) const { return m_parts.count(PartKey(name)) != 0; }

Status OutputPackage::Add(const std::string& name, const std::string& contentType, zip_source_t* source,
                          zip_uint64_t* index)
{
    if (source == nullptr) {
        return {E_OUTOFMEMORY, "cannot add " + name + ": " + zip_strerror(m_archive)};
    }
    zip_int64_t added = zip_file_add(m_archive, name.c_str() + 1, source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
        zip_source_free(source);
        return {kWriteFault, "cannot add " + name + ": " + zip_strerror(m_archive)};
    }
    if (IsStoredAsIs(contentType)) {
        zip_set_file_compression(m_archive, static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0);
    }
    std::string key = PartKey(name);
    m_parts[key] = {name, contentType};
    m_order.push_back(key);
    if (index != nullptr) {
        *index = static_cast<zip_uint64_t>(added);
    }
    return {};
}

Status OutputPackage::AddPart(const std::string& name, const std::string& contentType, const PartContent& content,
                              bool* added)
{
    if (added != nullptr) {
        *added = false;
    }
    if (Has(name)) {
        return {};
    }
    zip_source_t* source = nullptr;
    if (content.spool == nullptr && content.entry != nullptr && content.entry->items.size() == 1) {
        // Unchanged and stored whole: the compressed bytes are copied as they are.
        std::lock_guard lock(content.package->ArchiveLock());
        source = zip_source_zip(m_archive, content.package->Archive(), content.entry->items[0], 0, 0, -1);
    } else {
        source = MakeContentSource(m_archive, content);
    }
    if (Status status = Add(name, contentType, source, nullptr); !status.ok()) {
        return status;
    }
    if (added != nullptr) {
        *added = true;
    }
    return {};
}

Status OutputPackage::AddGenerated(const std::string& name, const std::string& contentType, const std::string& bytes)
{
    auto extents = std::make_shared<SpoolExtents>(m_spool);
    if (!extents->Append(bytes.data(), bytes.size())) {
        return {kWriteFault, "cannot spool " + name + m_spool->Reason()};
    }
    return Add(name, contentType, MakeContentSource(m_archive, PartContent{nullptr, nullptr, extents}), nullptr);
}

Status OutputPackage::Reserve(const std::string& name, const std::string& contentType, zip_uint64_t* index)
{
    return Add(name, contentType, zip_source_buffer(m_archive, nullptr, 0, 0), index);
}

Status OutputPackage::Fill(zip_uint64_t index, const std::string& bytes)
{
    auto extents = std::make_shared<SpoolExtents>(m_spool);
    if (!extents->Append(bytes.data(), bytes.size())) {
        return {kWriteFault, "cannot spool generated markup" + m_spool->Reason()};
    }
    zip_source_t* source = MakeContentSource(m_archive, PartContent{nullptr, nullptr, extents});
    if (source == nullptr || zip_file_replace(m_archive, index, source, ZIP_FL_ENC_UTF_8) != 0) {
        if (source != nullptr) {
            zip_source_free(source);
        }
        return {kWriteFault, std::string("cannot write generated markup: ") + zip_strerror(m_archive)};
    }
    return {};
}

Status OutputPackage::Commit(std::recursive_mutex* inputLock)
{
    if (m_archive == nullptr) {
        return {E_UNEXPECTED, "the output was already finished"};
    }
    // One Default per extension (its most frequent type) and an Override for the rest.
    std::map<std::string, std::map<std::string, std::size_t>> byExtension;
    for (const auto& key : m_order) {
        const auto& [name, type] = m_parts[key];
        if (!type.empty() && !PartExtension(name).empty()) {
            ++byExtension[Lower(PartExtension(name))][type];
        }
    }
    std::map<std::string, std::string> defaults;
    defaults["rels"] = "application/vnd.openxmlformats-package.relationships+xml";
    for (const auto& [extension, types] : byExtension) {
        if (extension == "rels") {
            continue;
        }
        auto most = std::max_element(types.begin(), types.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        defaults[extension] = most->first;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    for (const auto& [extension, type] : defaults) {
        xml += "<Default Extension=\"" + Escape(extension) + "\" ContentType=\"" + Escape(type) + "\"/>";
    }
    for (const auto& key : m_order) {
        const auto& [name, type] = m_parts[key];
        if (type.empty()) {
            continue;
        }
        auto found = defaults.find(Lower(PartExtension(name)));
        if (found == defaults.end() || found->second != type) {
            xml += "<Override PartName=\"" + Escape(name) + "\" ContentType=\"" + Escape(type) + "\"/>";
        }
    }
    xml += "</Types>";
    if (Status status = Fill(m_contentTypesIndex, xml); !status.ok()) {
        return status;
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (inputLock != nullptr) {
        lock = std::unique_lock<std::recursive_mutex>(*inputLock);
    }
    if (zip_close(m_archive) != 0) {
        std::string text = zip_strerror(m_archive);
        zip_discard(m_archive);
        m_archive = nullptr;
        return {kWriteFault, "cannot write " + m_path + ": " + text};
    }
    m_archive = nullptr;
    return {};
}

void OutputPackage::Discard()
{
    if (m_archive != nullptr) {
        zip_discard(m_archive);
        m_archive = nullptr;
    }
}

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
