// Jobs and renderings for the host's end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

std::filesystem::path ExampleJob();

enum class PhotoSize { VariesByPage, SameOnEveryPage };

// The example job's photo repeated on `pages` pages. Drawn at another size on each page,
// every page needs a conversion of its own when reduction is asked for; drawn at the same
// size (800 dpi), one conversion serves every page.
void WriteManyPageJob(const std::filesystem::path& target, int pages, PhotoSize size = PhotoSize::VariesByPage);

// An image of the example job, with its pixel size and the page size it is drawn at.
struct RepeatedImage {
    const char* exampleEntry;
    const char* extension;
    int width;
    int height;
    int drawnWidth;
    int drawnHeight;
};
// The image on every page at the same size (sameSize) or another size per page.
void WriteRepeatedImageJob(const std::filesystem::path& target, int pages, const RepeatedImage& image, bool sameSize);

// A job whose pages each draw the example's photo (1500 x 1000 at 800 dpi) and logo (160 x 80
// at 96 dpi), with print tickets where given: the sequence's, the document's and one per page
// ("" for none; the page count is the number of entries).
struct TicketedJob {
    std::string jobTicket;
    std::string documentTicket;
    std::vector<std::string> pageTickets;
    // More markup for every page, after the two images (the x prefix names resource keys).
    std::string moreMarkup;
    // More markup for the first page only (after moreMarkup).
    std::string firstPageMarkup;
    // The last page is a blank page ("BlankPage_N.fpage").
    bool lastPageBlank = false;
};
void WriteTicketedJob(const std::filesystem::path& target, const TicketedJob& job);

// One page filled with a background colour, with one image part drawn over it at each of
// several sizes (page units, 1/96 inch), one below the other from the top left corner.
struct DrawnImageJob {
    std::string image;      // the part's bytes
    std::string extension;  // "png" or "jpg"
    int width = 0;          // its pixel size
    int height = 0;
    std::string background = "#FFFFFF";
    std::vector<std::pair<double, double>> drawn;
};
void WriteDrawnImageJob(const std::filesystem::path& target, const DrawnImageJob& job);

// A print ticket with these keywords-namespace features and options.
std::string PrintTicket(const std::vector<std::pair<std::string, std::string>>& features);

// The example job's photo (drawn at 800 dpi) on four pages in two documents, with tickets
// that differ by scope, each page's differing from the page before. The job ticket asks for
// reduction in page mode (200 dpi at Standard quality). Document 1 has no ticket; its page 1
// asks for HighQuality (600 dpi), its page 2 has no ticket. Document 2 asks for HighQuality;
// its page 3 has a ticket that names no quality (tickets are not merged: Standard), its page
// 4 has none (the document's).
void WriteScopedTicketsJob(const std::filesystem::path& target);

// Renders every page with mutool at the given resolution into PPM files; empty when mutool
// is not installed or fails.
std::vector<std::string> RenderPages(const std::filesystem::path& job, const std::filesystem::path& folder, int dpi);
bool HaveMutool();

// Peak signal-to-noise ratio of two PPM renderings of the same size (infinite when equal,
// negative when they cannot be compared).
double Psnr(const std::string& ppmA, const std::string& ppmB);

// The names of the entries of a zip file.
std::vector<std::string> ZipEntries(const std::filesystem::path& zip);

// Every entry of a zip file, name and bytes in package order, with each GUID text (the names
// of new image parts, random on every run) replaced by its number in order of first
// appearance: two runs that made the same parts in the same order give the same list.
std::vector<std::pair<std::string, std::string>> NumberedEntries(const std::filesystem::path& zip);
// Every entry's name and bytes, sorted, with each GUID text written "GUID": two runs of one
// job compare equal although their new parts are named afresh.
std::vector<std::pair<std::string, std::string>> ZipContentsWithoutGuids(const std::filesystem::path& zip);

}  // namespace qvtest
