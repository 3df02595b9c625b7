/*
 * Builds small XPS packages for the tests, runs them through the provider and consumer, and reads
 * the results back for comparison. A PackageBuilder gathers items in memory and touches the disk
 * only in Write; PassThrough then copies such a file part by part, and ReadPackage turns the
 * output into names and bytes. The XML helpers work on those bytes and reduce them to lists or
 * text that a test can compare directly. Trouble with a zip file throws, whereas a failure in the
 * pipeline comes back in the result's status.
 */
#include "PipelineFixtures.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "qv/oleauto.h"
#include "qv/text.h"

namespace qvtest {

// Items keep the order in which they are added. A name added twice is not noticed here: libzip
// refuses the second one, so Write throws.
PackageBuilder& PackageBuilder::Add(std::string item, std::string bytes)
{
    m_items.emplace_back(std::move(item), std::move(bytes));
    return *this;
}

// The name must match exactly, and a name that is not there changes nothing.
PackageBuilder& PackageBuilder::Remove(const std::string& item)
{
    std::erase_if(m_items, [&](const auto& entry) { return entry.first == item; });
    return *this;
}

PackageBuilder& PackageBuilder::Replace(const std::string& item, std::string bytes)
{
    // A replaced item keeps its place in the archive, which matters to tests that depend on item
    // order. An item not found is appended, and its bytes are still intact then because they are
    // moved only on a match.
    for (auto& entry : m_items) {
        if (entry.first == item) {
            entry.second = std::move(bytes);
            return *this;
        }
    }
    return Add(item, std::move(bytes));
}

PackageBuilder& PackageBuilder::Encrypt(const std::string& item)
{
    // Only the name is noted, and Write looks it up later. The call may therefore come before the
    // item is added, and a name that matches no item has no effect.
    m_encrypted.push_back(item);
    return *this;
}

PackageBuilder& PackageBuilder::Store(const std::string& item)
{
    // Noted by name and applied in Write, as for Encrypt; items not listed get libzip's default
    // compression.
    m_stored.push_back(item);
    return *this;
}

void PackageBuilder::Write(const std::filesystem::path& path) const
{
    int code = 0;
    // ZIP_TRUNCATE empties a file that already exists, so nothing of an earlier package is left in
    // the new one.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    for (const auto& [item, bytes] : m_items) {
        // The last argument, 0, leaves the buffer with the builder. libzip reads it only in
        // zip_close, so m_items must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_int64_t index = zip_file_add(archive, item.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The archive takes over the source only when the add succeeds. After a failure the source
        // still has to be freed here, before the archive is discarded.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + item);
        }
        if (std::find(m_stored.begin(), m_stored.end(), item) != m_stored.end()) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        // The password is fixed. ReadPackage sets none, so it cannot read an encrypted item back
        // and throws.
        if (std::find(m_encrypted.begin(), m_encrypted.end(), item) != m_encrypted.end() &&
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0) {
            zip_discard(archive);
            throw std::runtime_error("cannot encrypt " + item);
        }
    }
    // The file is really written here, so most disk errors appear only now. A failed close leaves
    // the archive open, and it must be discarded to free it.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

PackageBuilder PackageBuilder::Basic()
{
    const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
    auto relationships = [&](const std::string& body) {
        return "<Relationships xmlns=\"" + rels + "\">" + body + "</Relationships>";
    };
    // Values are joined in as they are, so an id, type or target must already be valid attribute
    // text.
    auto relationship = [](const std::string& id, const std::string& type, const std::string& target) {
        return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    };
    const std::string ticket = "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                               "printschemaframework\" version=\"1\"/>";
    PackageBuilder builder;
    builder
        .Add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
             "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
             "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
             "<Default Extension=\"png\" ContentType=\"image/png\"/>"
             "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
             "<Default Extension=\"dict\" ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
             "<Override PartName=\"/docProps/core.xml\" "
             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "</Types>")
        .Add("_rels/.rels",
             relationships(relationship("R1", kMsXps + "/fixedrepresentation", "/FixedDocumentSequence.fdseq") +
                           relationship("R2", rels + "/metadata/core-properties", "/docProps/core.xml")))
        .Add("docProps/core.xml", "<coreProperties/>")
        .Add("FixedDocumentSequence.fdseq",
             "<FixedDocumentSequence xmlns=\"" + kMsXps +
                 "\"><DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>")
        .Add("_rels/FixedDocumentSequence.fdseq.rels",
             relationships(relationship("T1", kTicket, "/Metadata/Job_PT.xml")))
        .Add("Metadata/Job_PT.xml", ticket)
        .Add("Documents/1/FixedDocument.fdoc",
             "<FixedDocument xmlns=\"" + kMsXps +
                 "\"><PageContent Source=\"Pages/1.fpage\" Width=\"816\" Height=\"1056\"><PageContent.LinkTargets>"
                 "<LinkTarget Name=\"first\"/></PageContent.LinkTargets></PageContent>"
                 "<PageContent Source=\"Pages/2.fpage\"/></FixedDocument>")
        .Add("Documents/1/_rels/FixedDocument.fdoc.rels", relationships(relationship("T2", kTicket, "Doc_PT.xml")))
        .Add("Documents/1/Doc_PT.xml", ticket)
        .Add(
            "Documents/1/Pages/1.fpage",
            "<FixedPage xmlns=\"" + kMsXps +
                "\" Width=\"816\" Height=\"1056\"><FixedPage.Resources><ResourceDictionary "
                "Source=\"../Resources/brushes.dict\"/></FixedPage.Resources>"
                "<Path Data=\"M 0,0 L 100,0 100,100 z\"><Path.Fill><ImageBrush ImageSource=\"../../../Resources/a.png\" "
                "Viewbox=\"0,0,10,10\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,100,100\" "
                "ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
                "<Path Data=\"M 0,0 L 1,1\" Fill=\"{StaticResource Logo}\"/>"
                "<Glyphs FontUri=\"/Resources/font.ttf\" UnicodeString=\"x\" OriginX=\"1\" OriginY=\"1\" "
                "FontRenderingEmSize=\"12\" Fill=\"#FF000000\"/></FixedPage>")
        .Add("Documents/1/Pages/_rels/1.fpage.rels",
             relationships(relationship("A", kRequired, "../../../Resources/a.png") +
                           relationship("B", kRequired, "/Resources/font.ttf") +
                           relationship("C", kRequired, "../Resources/brushes.dict") +
                           relationship("D", kRequired, "/Resources/b.png")))
        .Add("Documents/1/Resources/brushes.dict",
             "<ResourceDictionary xmlns=\"" + kMsXps +
                 "\" xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
                 "<ImageBrush x:Key=\"Logo\" ImageSource=\"/Resources/b.png\" Viewbox=\"0,0,1,1\" "
                 "ViewboxUnits=\"Absolute\" Viewport=\"0,0,1,1\" ViewportUnits=\"Absolute\"/></ResourceDictionary>")
        .Add("Documents/1/Pages/2.fpage",
             "<FixedPage xmlns=\"" + kMsXps +
                 "\" Width=\"816\" Height=\"1056\"><Glyphs FontUri=\"../../../Resources/font.ttf\" "
                 "UnicodeString=\"y\" OriginX=\"1\" OriginY=\"1\" FontRenderingEmSize=\"12\" Fill=\"#FF000000\"/>"
                 "</FixedPage>")
        .Add("Documents/1/Pages/_rels/2.fpage.rels",
             relationships(relationship("F", kRequired, "/Resources/font.ttf") +
                           relationship("P", kTicket, "/Documents/1/Page2_PT.xml")))
        .Add("Documents/1/Page2_PT.xml", ticket)
        .Add("Resources/a.png", std::string("\x89PNG image a", 12))
        .Add("Resources/b.png", std::string("\x89PNG image b", 12))
        .Add("Resources/font.ttf", "font bytes");
    // The builder is returned rather than a file, so a test can remove, replace or encrypt single
    // items before it calls Write.
    return builder;
}

PackageContents ReadPackage(const std::filesystem::path& path)
{
    PackageContents contents;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // Keyed by part name and then by piece number. The numbers sort as numbers, so piece 10
    // follows piece 9 whatever the order of the items in the archive.
    std::map<std::string, std::map<unsigned long, std::string>> pieces;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // An item that cannot be opened counts as -1 bytes and so fails the same size check as a
        // short read. An empty item reads 0 of 0 bytes and passes.
        zip_int64_t got = file != nullptr ? zip_fread(file, bytes.data(), bytes.size()) : -1;
        if (file != nullptr) {
            zip_fclose(file);
        }
        if (got != static_cast<zip_int64_t>(st.size)) {
            zip_discard(archive);
            throw std::runtime_error(std::string("cannot read ") + st.name);
        }
        std::string name = st.name;
        // Interleaved pieces are joined under the part's own name, in piece order.
        static const std::regex piece(R"((.*)/\[([0-9]+)\](\.last)?\.piece)", std::regex::icase);
        std::smatch match;
        // "a/b.png/[12].last.piece" gives the part "a/b.png" and the number 12. The ".last" mark
        // is accepted but not kept, since the joining below needs only the numbers.
        if (std::regex_match(name, match, piece)) {
            pieces[match[1].str()][std::stoul(match[2].str())] = std::move(bytes);
            continue;
        }
        contents.names.push_back(name);
        contents.bytes[name] = std::move(bytes);
    }
    // The archive was only read, so it is discarded rather than closed: nothing is to be written
    // back.
    zip_discard(archive);
    for (auto& [name, parts] : pieces) {
        std::string joined;
        for (auto& [index, bytes] : parts) {
            joined += bytes;
        }
        // Joined parts come after all whole items and in name order, so the list follows the
        // archive's order only for items that are not in pieces.
        contents.names.push_back(name);
        contents.bytes[name] = std::move(joined);
    }
    return contents;
}

namespace {

std::string Attribute(xmlNode* node, const char* name)
{
    // xmlGetProp returns a copy that must be freed. A missing attribute gives the same empty text
    // as an empty one.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// "/a/b/_rels/c.rels" holds relationships of "/a/b/c"; targets resolve against "/a/b/".
std::string Resolve(const std::string& relsItem, const std::string& target)
{
    // The folder is what stands before "_rels/": "_rels/.rels" gives "/", and
    // "Documents/1/Pages/_rels/1.fpage.rels" gives "/Documents/1/Pages/".
    std::string folder = "/" + relsItem.substr(0, relsItem.find("_rels/"));
    std::string path = target.rfind('/', 0) == 0 ? target : folder + target;
    std::vector<std::string> segments;
    // Starting at 1 skips the leading slash. For the folder "/Documents/1/Pages/" and the target
    // "../Resources/brushes.dict", the ".." removes "Pages", and the result is
    // "/Documents/1/Resources/brushes.dict".
    std::size_t start = 1;
    while (start <= path.size()) {
        // For the last segment find returns npos, which min turns into the end of the path; start
        // then passes the size and the loop stops.
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is ignored, so the result cannot climb
            // above the package.
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += "/" + segment;
    }
    return out;
}

}  // namespace

// Gives pairs of type and resolved target. Text that does not parse gives an empty list, just like
// a part without relationships, so a test that expects none cannot tell the two apart.
std::vector<std::pair<std::string, std::string>> ParseRelationships(const std::string& relsItem, const std::string& xml)
{
    std::vector<std::pair<std::string, std::string>> out;
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "rels", nullptr, XML_PARSE_NONET);
    if (document == nullptr) {
        return out;
    }
    for (xmlNode* node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
        // Targets marked External lie outside the package and name no part, so they are left out.
        if (node->type == XML_ELEMENT_NODE && Attribute(node, "TargetMode") != "External") {
            out.emplace_back(Attribute(node, "Type"), Resolve(relsItem, Attribute(node, "Target")));
        }
    }
    xmlFreeDoc(document);
    // Sorted by type and then by target, so tests compare the content and not the order in which
    // the relationships were written. The expected lists must be sorted the same way.
    std::sort(out.begin(), out.end());
    return out;
}

// Looks only at direct children of the root and keeps document order. A matching element without
// the attribute still adds an empty string, so the size of the list is the number of such
// elements.
std::vector<std::string> ChildAttribute(const std::string& xml, const std::string& element, const std::string& name)
{
    std::vector<std::string> out;
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part", nullptr, XML_PARSE_NONET);
    if (document == nullptr) {
        return out;
    }
    for (xmlNode* node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
        // libxml2 keeps the prefix apart from the name, so the element is matched by its local
        // name whatever its namespace.
        if (node->type == XML_ELEMENT_NODE && reinterpret_cast<const char*>(node->name) == element) {
            out.push_back(Attribute(node, name.c_str()));
        }
    }
    xmlFreeDoc(document);
    return out;
}

namespace {
// Walks the siblings and goes down into each element, so an element's own values come before those
// of its children. Names are left out, and so are namespace declarations, which libxml2 does not
// store as attributes.
void CollectValues(xmlNode* node, std::string* out)
{
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            // The content is a copy to be freed. Each value ends in a newline, so that neighbours
            // cannot run together: Width and Height of 10 give two lines, not "1010".
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
            *out += reinterpret_cast<const char*>(value);
            *out += '\n';
            xmlFree(value);
        }
        CollectValues(node->children, out);
    }
}
}  // namespace

// Returns the attribute values of the whole document as text to search in; XML that does not parse
// gives an empty string.
std::string AttributeValues(const std::string& xml)
{
    std::string out;
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part", nullptr, XML_PARSE_NONET);
    if (document != nullptr) {
        CollectValues(xmlDocGetRootElement(document), &out);
        xmlFreeDoc(document);
    }
    return out;
}

std::string Utf8(const std::wstring& text)
{
    // A length of -1 makes the size include the final null, which the resize below removes: "é"
    // needs 3 bytes and keeps 2. If the conversion fails, the size is 0, the buffer gets one
    // character, and the result is empty.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The reverse of Utf8, with the same handling of the final null and of failure. Both stop at the
// first null character inside the text.
std::wstring Wide(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// Returns the part's name as UTF-8, or an empty string when the object does not offer IPartBase or
// leaves the name null.
std::string NameOf(IUnknown* part)
{
    ComPtr<IPartBase> base;
    if (FAILED(part->QueryInterface(IID_IPartBase, base.put_void()))) {
        return {};
    }
    BSTR uri = nullptr;
    base->GetUri(&uri);
    // The length comes from the BSTR itself, and the text is copied before the string, which this
    // function owns, is freed.
    std::string name = Utf8(uri != nullptr ? std::wstring(uri, SysStringLen(uri)) : std::wstring());
    SysFreeString(uri);
    return name;
}

// Plays a filter that changes nothing: each part goes from the provider to the consumer in the
// order received, and its kind is recorded. A failure at any stage ends the run with its status,
// and the warnings and kinds gathered so far stay in the result.
PassResult PassThrough(const std::filesystem::path& input, const std::filesystem::path& output)
{
    using namespace qv::pipeline;
    PassResult result;
    WarningSink warn = [&](const std::string& text) { result.warnings.push_back(text); };
    ComPtr<IXpsDocumentProvider> provider;
    result.status = OpenXpsProvider(input.string(), warn, provider.put());
    if (!result.status.ok()) {
        return result;
    }
    ComPtr<IXpsDocumentConsumer> consumer;
    result.status = CreateXpsConsumer(output.string(), provider.Get(), warn, consumer.put());
    if (!result.status.ok()) {
        return result;
    }
    HRESULT hr = S_OK;
    for (;;) {
        // Declared inside the loop, so the reference to one part is dropped before the next is
        // fetched.
        ComPtr<IUnknown> part;
        hr = provider->GetXpsPart(part.put());
        // A null part with a success code is the normal end. hr then stays successful, and that is
        // what selects Keep further down.
        if (FAILED(hr) || !part) {
            break;
        }
        // Each part goes to the send call for the first interface it answers to; whatever matches
        // none of the four goes on through SendXpsUnknown.
        if (auto document = part.query<IXpsDocument>()) {
            result.kinds.push_back("document");
            hr = consumer->SendXpsDocument(document.Get());
        } else if (auto sequence = part.query<IFixedDocumentSequence>()) {
            result.kinds.push_back("sequence");
            hr = consumer->SendFixedDocumentSequence(sequence.Get());
        } else if (auto fixed = part.query<IFixedDocument>()) {
            result.kinds.push_back("fixeddocument");
            hr = consumer->SendFixedDocument(fixed.Get());
        } else if (auto page = part.query<IFixedPage>()) {
            // Pages and unknown parts are recorded with their names, so tests can check which part
            // came at which point. The other kinds are recorded by kind alone.
            result.kinds.push_back("page:" + NameOf(page.Get()));
            hr = consumer->SendFixedPage(page.Get());
        } else {
            result.kinds.push_back("unknown:" + NameOf(part.Get()));
            hr = consumer->SendXpsUnknown(part.Get());
        }
        if (FAILED(hr)) {
            break;
        }
    }
    // The sender is closed after a failure too, and always before FinishXpsConsumer.
    consumer->CloseSender();
    if (FAILED(hr)) {
        // hr does not tell which side failed, so the provider is asked for a text first and the
        // consumer only when the provider has none.
        std::string text = LastErrorText(provider.Get());
        if (text.empty()) {
            text = LastErrorText(consumer.Get());
        }
        result.status = qv::Status{hr, text};
        // The result of discarding is ignored so that the status keeps the failure that stopped
        // the loop.
        FinishXpsConsumer(consumer.Get(), OutputDisposition::Discard);
        return result;
    }
    // Finishing can fail even though every part was accepted, so its status becomes the result of
    // the run.
    result.status = FinishXpsConsumer(consumer.Get(), OutputDisposition::Keep);
    return result;
}

}  // namespace qvtest
