/*
 * Builds small XPS packages for tests and inspects the packages and page images that come back.
 * The writers take images and content types from the example job, create a zip with libzip, add
 * markup, relationship and image parts, and close it; libzip writes the file at that close, so its
 * result is checked. Part names start with a slash in markup and relationships but not as zip
 * entries, hence the repeated substr(1). The writers throw on failure, while the readers return an
 * empty list when the archive cannot be opened. For comparison, pages are rendered with mutool and
 * measured by Psnr, and package contents are compared after their GUIDs are replaced.
 */
#include "JobFiles.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <regex>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"

namespace qvtest {

namespace {

// Sizes the buffer from the entry's uncompressed size and treats a short read as an error, so a
// caller gets the whole entry or an exception. The archive stays open and belongs to the caller.
std::string ReadEntry(zip_t* archive, const char* name)
{
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) != 0) {
        throw std::runtime_error(std::string("no entry ") + name);
    }
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen(archive, name, 0);
    if (file == nullptr || zip_fread(file, bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
        throw std::runtime_error(std::string("cannot read ") + name);
    }
    zip_fclose(file);
    return bytes;
}

void Add(zip_t* archive, const std::string& name, const std::string& bytes)
{
    // libzip keeps the buffer until the archive is closed; copy it into its own memory.
    void* copy = std::malloc(bytes.size() == 0 ? 1 : bytes.size());
    // The buffer has at least one byte because malloc may return null for a size of zero, while
    // the size given to libzip below remains the real one.
    std::memcpy(copy, bytes.data(), bytes.size());
    // The last argument hands the copy to libzip, which releases it with free; it therefore has to
    // come from malloc. The overwrite flag makes a second Add with the same name replace the first
    // entry.
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
        throw std::runtime_error("cannot add " + name);
    }
}

// An empty body is allowed and gives a relationships part without entries, which the ticketed job
// uses where a ticket is absent.
std::string Rels(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

// Entries of the example job, by name.
std::vector<std::string> ExampleEntries(const std::vector<std::string>& names)
{
    // Results follow the order of the requested names, so callers pick them by index. A name that
    // is not in the example job throws from ReadEntry.
    int error = 0;
    zip_t* example = zip_open(ExampleJob().c_str(), ZIP_RDONLY, &error);
    if (example == nullptr) {
        throw std::runtime_error("cannot open the example job");
    }
    std::vector<std::string> entries;
    for (const std::string& name : names) {
        entries.push_back(ReadEntry(example, name.c_str()));
    }
    zip_close(example);
    return entries;
}

// A new package with the example's content types and a package relationship to the sequence.
zip_t* CreateJob(const std::filesystem::path& target, const std::string& types)
{
    int error = 0;
    // An existing target is discarded. The returned handle is open and the caller must close it,
    // after adding the FixedDocumentSequence.fdseq part that the package relationship already
    // points to.
    zip_t* job = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (job == nullptr) {
        throw std::runtime_error("cannot create " + target.string());
    }
    Add(job, "[Content_Types].xml", types);
    Add(job, "_rels/.rels",
        Rels("<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/2005/06"
             "/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"));
    return job;
}

}  // namespace

std::filesystem::path ExampleJob() { return std::filesystem::path(QV_EXAMPLES_DIR) / "job.xps"; }

void WriteManyPageJob(const std::filesystem::path& target, int pages, PhotoSize size)
{
    // Names the example entry, its extension, its size of 1500 by 1000 pixels and its drawn size
    // of 180 by 120 units. With 96 XPS units to the inch that is 1.875 inches across, or 800
    // pixels per inch.
    RepeatedImage photo{"Resources/Images/photo.jpg", "jpg", 1500, 1000, 180, 120};
    WriteRepeatedImageJob(target, pages, photo, size == PhotoSize::SameOnEveryPage);
}

// Stores the image once and has each page refer to that one part, so the job grows by markup and
// not by image data. The image's width and height go into the Viewbox as given and are not checked
// against its bytes.
void WriteRepeatedImageJob(const std::filesystem::path& target, int pages, const RepeatedImage& image, bool sameSize)
{
    const auto entries = ExampleEntries({image.exampleEntry, "[Content_Types].xml"});
    const std::string& bytes = entries[0];
    zip_t* job = CreateJob(target, entries[1]);
    const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
    const std::string part = std::string("/Resources/image.") + image.extension;
    Add(job, "FixedDocumentSequence.fdseq",
        "<FixedDocumentSequence xmlns=\"" + xps +
            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    std::ostringstream document;
    document << "<FixedDocument xmlns=\"" << xps << "\">";
    for (int page = 1; page <= pages; ++page) {
        document << "<PageContent Source=\"Pages/" << page << ".fpage\"/>";
        // A different size on every page: no two pages share a conversion.
        const int width = sameSize ? image.drawnWidth : 150 + page % 400;
        // Integer division rounds the height down: page 1 is 151 wide and 302 / 3 = 100 high.
        // Widths run from 150 to 549, so sizes stay distinct for up to 400 pages; page 401 is 151
        // wide again.
        const int height = sameSize ? image.drawnHeight : width * 2 / 3;
        std::ostringstream markup;
        markup << "<FixedPage xmlns=\"" << xps << "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
               << "<Path Data=\"M 0,0 L " << width << ",0 L " << width << "," << height << " L 0," << height
               << " Z\"><Path.Fill><ImageBrush ImageSource=\"" << part << "\" Viewbox=\"0,0," << image.width << ","
               << image.height << "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0," << width << "," << height
               << "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>";
        Add(job, "Documents/1/Pages/" + std::to_string(page) + ".fpage", markup.str());
        // By package convention the relationships of a part live in a _rels folder beside it,
        // under the part's full name plus .rels. A page has to declare its image there as a
        // required resource as well as name it in the markup.
        Add(job, "Documents/1/Pages/_rels/" + std::to_string(page) + ".fpage.rels",
            Rels("<Relationship Id=\"R0\" Type=\"" + xps + "/required-resource\" Target=\"" + part + "\"/>"));
    }
    document << "</FixedDocument>";
    // The document part follows the pages because its list of page references is gathered in the
    // loop above.
    Add(job, "Documents/1/FixedDocument.fdoc", document.str());
    Add(job, part.substr(1), bytes);
    if (zip_close(job) != 0) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

// Writes one page of 816 by 1056 units, which is 8.5 by 11 inches. A rectangle in the background
// colour covers it, and the same image is then drawn over it once for each requested size.
void WriteDrawnImageJob(const std::filesystem::path& target, const DrawnImageJob& spec)
{
    // The temporary vector lives until the end of this statement, and by then Add has copied the
    // text.
    zip_t* job = CreateJob(target, ExampleEntries({"[Content_Types].xml"})[0]);
    const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
    const std::string part = "/Resources/image." + spec.extension;
    Add(job, "FixedDocumentSequence.fdseq",
        "<FixedDocumentSequence xmlns=\"" + xps +
            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    Add(job, "Documents/1/FixedDocument.fdoc",
        "<FixedDocument xmlns=\"" + xps + "\"><PageContent Source=\"Pages/1.fpage\"/></FixedDocument>");
    std::ostringstream markup;
    markup << "<FixedPage xmlns=\"" << xps << "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
           << "<Path Data=\"M 0,0 L 816,0 L 816,1056 L 0,1056 Z\" Fill=\"" << spec.background << "\"/>";
    // Images are stacked from the top with a margin and gaps of 8 units. Sizes 100 by 50 and 200
    // by 80 start at 8 and 8 + 50 + 8 = 66, and a third would start at 154. Callers choose sizes
    // whose heights and gaps fit into 1056, as nothing here starts a second page.
    double top = 8;
    for (const auto& [width, height] : spec.drawn) {
        // The Viewport repeats the path's rectangle and the Viewbox spans the full image, so the
        // image is scaled to fill the path exactly once, without tiling or cropping.
        markup << "<Path Data=\"M 8," << top << " L " << 8 + width << "," << top << " L " << 8 + width << ","
               << top + height << " L 8," << top + height << " Z\"><Path.Fill><ImageBrush ImageSource=\"" << part
               << "\" Viewbox=\"0,0," << spec.width << "," << spec.height
               << "\" ViewboxUnits=\"Absolute\" Viewport=\"8," << top << "," << width << "," << height
               << "\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
        top += height + 8;
    }
    markup << "</FixedPage>";
    Add(job, "Documents/1/Pages/1.fpage", markup.str());
    Add(job, "Documents/1/Pages/_rels/1.fpage.rels",
        Rels("<Relationship Id=\"R0\" Type=\"" + xps + "/required-resource\" Target=\"" + part + "\"/>"));
    Add(job, part.substr(1), spec.image);
    if (zip_close(job) != 0) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

// Turns feature and option pairs into a ticket, keeping their order. Names are given without the
// psk prefix and go in unescaped, so they must be plain XML names. An empty list gives a ticket
// without features, which is not the same as the empty string that means no ticket in
// WriteTicketedJob.
std::string PrintTicket(const std::vector<std::pair<std::string, std::string>>& features)
{
    std::string ticket =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
        "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">";
    for (const auto& [feature, option] : features) {
        ticket += "<psf:Feature name=\"psk:" + feature + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
    }
    return ticket + "</psf:PrintTicket>";
}

// Writes one document whose page count is the size of pageTickets, so a page without a ticket
// still needs an empty string in that list. Tickets can be attached to the sequence, the document
// and each page.
void WriteTicketedJob(const std::filesystem::path& target, const TicketedJob& spec)
{
    const auto entries =
        ExampleEntries({"Resources/Images/photo.jpg", "Resources/Images/logo.png", "[Content_Types].xml"});
    const std::string& photo = entries[0];
    const std::string& logo = entries[1];
    zip_t* job = CreateJob(target, entries[2]);
    const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
    // This helper and addTicket must agree on what an empty ticket means: no relationship and no
    // part. If just one of them skipped it, the package would hold a dangling target or an
    // unreferenced part.
    const auto ticketRel = [&xps](const std::string& ticket, const std::string& part) {
        return ticket.empty() ? std::string()
                              : "<Relationship Id=\"T0\" Type=\"" + xps + "/printticket\" Target=\"" + part + "\"/>";
    };
    const auto addTicket = [&job](const std::string& ticket, const std::string& part) {
        if (!ticket.empty()) {
            Add(job, part.substr(1), ticket);
        }
    };
    Add(job, "FixedDocumentSequence.fdseq",
        "<FixedDocumentSequence xmlns=\"" + xps +
            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    // The relationships part is written even when there is no job ticket; it then has no entries.
    Add(job, "_rels/FixedDocumentSequence.fdseq.rels", Rels(ticketRel(spec.jobTicket, "/Metadata/Job.xml")));
    addTicket(spec.jobTicket, "/Metadata/Job.xml");
    Add(job, "Documents/1/_rels/FixedDocument.fdoc.rels",
        Rels(ticketRel(spec.documentTicket, "/Metadata/Document.xml")));
    addTicket(spec.documentTicket, "/Metadata/Document.xml");
    std::ostringstream document;
    document << "<FixedDocument xmlns=\"" << xps << "\">";
    for (std::size_t page = 1; page <= spec.pageTickets.size(); ++page) {
        // The flag changes just the part name, for example BlankPage_3.fpage for the last of three
        // pages. The markup is built in the same way as for the other pages, images included.
        const bool blank = spec.lastPageBlank && page == spec.pageTickets.size();
        const std::string name = (blank ? "BlankPage_" : "") + std::to_string(page) + ".fpage";
        document << "<PageContent Source=\"Pages/" << name << "\"/>";
        // The x namespace is declared so that markup supplied by the caller can use resource
        // dictionary keys. The extra markup comes after both images and is therefore painted over
        // them where they overlap; firstPageMarkup follows it on page 1.
        Add(job, "Documents/1/Pages/" + name,
            "<FixedPage xmlns=\"" + xps + "\" xmlns:x=\"" + xps +
                "/resourcedictionary-key\" Width=\"816\" "
                "Height=\"1056\" xml:lang=\"en-US\">"
                "<Path Data=\"M 0,0 L 180,0 L 180,120 L 0,120 Z\"><Path.Fill><ImageBrush "
                "ImageSource=\"/Resources/photo.jpg\" Viewbox=\"0,0,1500,1000\" ViewboxUnits=\"Absolute\" "
                "Viewport=\"0,0,180,120\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
                "<Path Data=\"M 0,200 L 160,200 L 160,280 L 0,280 Z\"><Path.Fill><ImageBrush "
                "ImageSource=\"/Resources/logo.png\" Viewbox=\"0,0,160,80\" ViewboxUnits=\"Absolute\" "
                "Viewport=\"0,200,160,80\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>" +
                spec.moreMarkup + (page == 1 ? spec.firstPageMarkup : std::string()) + "</FixedPage>");
        // Ticket parts are numbered from 1 like the pages, while the list of tickets is indexed
        // from 0.
        const std::string ticketPart = "/Metadata/Page" + std::to_string(page) + ".xml";
        Add(job, "Documents/1/Pages/_rels/" + name + ".rels",
            Rels("<Relationship Id=\"R0\" Type=\"" + xps +
                 "/required-resource\" Target=\"/Resources/photo.jpg\"/>"
                 "<Relationship Id=\"R1\" Type=\"" +
                 xps + "/required-resource\" Target=\"/Resources/logo.png\"/>" +
                 ticketRel(spec.pageTickets[page - 1], ticketPart)));
        addTicket(spec.pageTickets[page - 1], ticketPart);
    }
    document << "</FixedDocument>";
    Add(job, "Documents/1/FixedDocument.fdoc", document.str());
    Add(job, "Resources/photo.jpg", photo);
    Add(job, "Resources/logo.png", logo);
    if (zip_close(job) != 0) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

// Builds a fixed job of two documents with two pages each, in which each page sees a different set
// of tickets. Page 1 has its own and the job's, page 2 just the job's, page 3 its own, its
// document's and the job's, and page 4 its document's and the job's.
void WriteScopedTicketsJob(const std::filesystem::path& target)
{
    int error = 0;
    zip_t* example = zip_open(ExampleJob().c_str(), ZIP_RDONLY, &error);
    if (example == nullptr) {
        throw std::runtime_error("cannot open the example job");
    }
    const std::string photo = ReadEntry(example, "Resources/Images/photo.jpg");
    const std::string types = ReadEntry(example, "[Content_Types].xml");
    zip_close(example);

    zip_t* job = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (job == nullptr) {
        throw std::runtime_error("cannot create " + target.string());
    }
    const std::string xps = "http://schemas.microsoft.com/xps/2005/06";
    const auto ticket = [](const std::string& features) {
        return "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
               "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">" +
               features + "</psf:PrintTicket>";
    };
    const auto feature = [](const std::string& name, const std::string& option) {
        return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
    };
    const auto ticketRel = [&xps](const std::string& part) {
        return "<Relationship Id=\"T\" Type=\"" + xps + "/printticket\" Target=\"" + part + "\"/>";
    };
    Add(job, "[Content_Types].xml", types);
    Add(job, "_rels/.rels",
        Rels("<Relationship Id=\"R0\" Type=\"" + xps +
             "/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"));
    Add(job, "FixedDocumentSequence.fdseq",
        "<FixedDocumentSequence xmlns=\"" + xps +
            "\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
            "<DocumentReference Source=\"/Documents/2/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    Add(job, "_rels/FixedDocumentSequence.fdseq.rels", Rels(ticketRel("/Metadata/Job_PT.xml")));
    Add(job, "Metadata/Job_PT.xml", ticket(feature("JobResConversion", "ON") + feature("JobPrintPageMode", "ON")));
    Add(job, "Metadata/Document2_PT.xml", ticket(feature("PageOutputQuality", "HighQuality")));
    Add(job, "Metadata/Page1_PT.xml", ticket(feature("PageOutputQuality", "HighQuality")));
    // Page 3's ticket sets a different feature from its document's ticket, so a reader that lets
    // the nearest ticket replace the outer ones gets another result than one that merges feature
    // by feature.
    Add(job, "Metadata/Page3_PT.xml", ticket(feature("PageOrientation", "Portrait")));
    Add(job, "Resources/photo.jpg", photo);
    for (int document = 1; document <= 2; ++document) {
        const std::string folder = "Documents/" + std::to_string(document) + "/";
        std::string pages;
        // Page numbers run on across the documents: document 1 holds pages 1 and 2, document 2
        // holds 3 and 4. Part names are therefore unique even without the folder.
        for (int page = 2 * document - 1; page <= 2 * document; ++page) {
            const std::string name = std::to_string(page) + ".fpage";
            pages += "<PageContent Source=\"Pages/" + name + "\"/>";
            Add(job, folder + "Pages/" + name,
                "<FixedPage xmlns=\"" + xps +
                    "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
                    "<Path Data=\"M 0,0 L 180,0 L 180,120 L 0,120 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/photo.jpg\" "
                    "Viewbox=\"0,0,1500,1000\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,180,120\" ViewportUnits=\"Absolute\"/>"
                    "</Path.Fill></Path></FixedPage>");
            std::string rels =
                "<Relationship Id=\"R0\" Type=\"" + xps + "/required-resource\" Target=\"/Resources/photo.jpg\"/>";
            if (page == 1 || page == 3) {
                rels += ticketRel("/Metadata/Page" + std::to_string(page) + "_PT.xml");
            }
            Add(job, folder + "Pages/_rels/" + name + ".rels", Rels(rels));
        }
        Add(job, folder + "FixedDocument.fdoc", "<FixedDocument xmlns=\"" + xps + "\">" + pages + "</FixedDocument>");
        // Document 1 gets no relationships part at all, unlike the ticketed job, which writes an
        // empty one.
        if (document == 2) {
            Add(job, folder + "_rels/FixedDocument.fdoc.rels", Rels(ticketRel("/Metadata/Document2_PT.xml")));
        }
    }
    if (zip_close(job) != 0) {
        throw std::runtime_error("cannot write " + target.string());
    }
}

bool HaveMutool()
{
    // Evaluated on the first call and kept for the life of the process. What the version call
    // returns does not matter as long as it is not negative, and the file must exist as well.
    static const bool present =
        Run("/usr/bin/mutool", {"-v"}).exitCode >= 0 && std::filesystem::exists("/usr/bin/mutool");
    return present;
}

// Returns one PPM image for each page, in page order. The list is empty both when mutool is absent
// and when it fails, so a caller that must tell these apart asks HaveMutool first.
std::vector<std::string> RenderPages(const std::filesystem::path& job, const std::filesystem::path& folder, int dpi)
{
    std::vector<std::string> pages;
    if (!HaveMutool()) {
        return pages;
    }
    std::filesystem::create_directories(folder);
    const auto pattern = folder / "page%d.ppm";
    const RunResult result =
        Run("/usr/bin/mutool", {"draw", "-q", "-r", std::to_string(dpi), "-o", pattern.string(), job.string()});
    if (result.exitCode != 0) {
        return pages;
    }
    // Reads page1.ppm, page2.ppm and so on up to the first missing number. Give each job a fresh
    // folder, since higher pages left there by a longer job would be counted too.
    for (int page = 1;; ++page) {
        const auto path = folder / ("page" + std::to_string(page) + ".ppm");
        if (!std::filesystem::exists(path)) {
            break;
        }
        pages.push_back(ReadFile(path));
    }
    return pages;
}

// Gives the peak signal-to-noise ratio of two binary PPM images in decibels, where higher means
// closer. Identical pixels give infinity; -1 means that they cannot be compared, because of a
// different size, another format or too few bytes. A difference of 1 in each sample gives 10 *
// log10(65025), about 48.1.
double Psnr(const std::string& a, const std::string& b)
{
    auto parse = [](const std::string& ppm, int& width, int& height, std::size_t& offset) {
        std::istringstream in(ppm);
        std::string magic;
        int maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        // Exactly one whitespace byte ends the header. Skipping more could swallow pixel bytes
        // that happen to have a whitespace value.
        in.get();
        offset = static_cast<std::size_t>(in.tellg());
        return magic == "P6" && maxValue == 255;
    };
    int wa = 0, ha = 0, wb = 0, hb = 0;
    std::size_t oa = 0, ob = 0;
    if (!parse(a, wa, ha, oa) || !parse(b, wb, hb, ob) || wa != wb || ha != hb) {
        return -1;
    }
    // The cast comes first so that the product is computed in size_t and not in int.
    const std::size_t count = static_cast<std::size_t>(wa) * ha * 3;
    if (a.size() < oa + count || b.size() < ob + count) {
        return -1;
    }
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Plain char may be signed, in which case a sample of 200 would read as -56; the casts
        // keep samples between 0 and 255.
        const double d = static_cast<unsigned char>(a[oa + i]) - static_cast<unsigned char>(b[ob + i]);
        sum += d * d;
    }
    if (sum == 0) {
        return INFINITY;
    }
    return 10 * std::log10(255.0 * 255.0 / (sum / count));
}

// Names come in archive order. An archive that cannot be opened gives the same empty list as one
// without entries.
std::vector<std::string> ZipEntries(const std::filesystem::path& path)
{
    std::vector<std::string> names;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_close(archive);
    return names;
}

// Replaces each GUID with a number given at its first appearance, counted across the names and
// texts of the whole archive. Two packages with different random GUIDs then compare equal if they
// use them in the same pattern and entry order, and a reference to the wrong part still shows up.
std::vector<std::pair<std::string, std::string>> NumberedEntries(const std::filesystem::path& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return entries;
    }
    const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    std::map<std::string, std::size_t> numbers;
    auto number = [&](const std::string& text) {
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), guid), end; it != end; ++it) {
            out.append(last, text.cbegin() + it->position());
            // The new number is computed before the insertion, so the first GUID gets 1. One seen
            // before keeps its number: GUIDs A, B, A become 1, 2, 1. Matching is by exact text, so
            // the same GUID in another letter case counts as new.
            const auto found = numbers.emplace(it->str(), numbers.size() + 1).first;
            out += "<guid " + std::to_string(found->second) + ">";
            last = text.cbegin() + it->position() + it->length();
        }
        out.append(last, text.cend());
        return out;
    };
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        // The name is numbered before the contents; swapping the two would change the numbers.
        const std::string numberedName = number(name);
        const std::string bytes = ReadEntry(archive, name);
        // Image bytes hold no part names; markup and relationships do.
        const bool text = bytes.find('\0') == std::string::npos && bytes.size() < (std::size_t{16} << 20);
        // Entries with a zero byte, or of 16 MiB and more, are returned unchanged, though their
        // names are still numbered.
        entries.emplace_back(numberedName, text ? number(bytes) : bytes);
    }
    zip_close(archive);
    return entries;
}

// A looser comparison than NumberedEntries: each GUID becomes the same word, so it no longer shows
// which part a reference meant. The replacement runs over the bytes of each entry, images
// included.
std::vector<std::pair<std::string, std::string>> ZipContentsWithoutGuids(const std::filesystem::path& path)
{
    static const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    std::vector<std::pair<std::string, std::string>> contents;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return contents;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        contents.emplace_back(std::regex_replace(name, guid, "GUID"),
                              std::regex_replace(ReadEntry(archive, name), guid, "GUID"));
    }
    zip_close(archive);
    // Sorting by name and then by contents makes the result independent of archive order, and also
    // settles the order of entries whose names became equal through the replacement.
    std::sort(contents.begin(), contents.end());
    return contents;
}

}  // namespace qvtest
