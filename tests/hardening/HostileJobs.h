// Hostile jobs and images made on the fly from the bundled example job, and a run of the
// host over them that reads back what it reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PipelineFixtures.h"

namespace qvtest {

// The example job's items in their order, ready to be edited.
PackageBuilder ExamplePackage();
std::string ExampleItem(const std::string& item);

// A grey 8-bit PNG of the given size (every pixel the same value), or a 24-bit one.
enum class PngColour { Grey, Rgb };
std::string MakePng(std::uint32_t width, std::uint32_t height, PngColour colour);
// A 1 x 1 PNG whose header claims another size.
std::string PngClaimingSize(std::uint32_t width, std::uint32_t height);

// A fixed page of the example's size holding the given body markup.
std::string FixedPage(const std::string& body);
// A path filled with an image brush drawing all of an image of the given size in pixels
// into a rectangle of the given size in 1/96 inch.
std::string ImagePath(const std::string& imageSource, int pixelsWide, int pixelsHigh, double wide, double high);
// Relationship part markup requiring each target.
std::string RequiredResources(const std::vector<std::string>& targets);

// Rewrites both the local header and the central directory entry of one zip item so that
// they declare another inflated size.
void DeclareInflatedSize(std::string& zip, const std::string& item, std::uint32_t bytes);

struct HostRun {
    int exitCode = -1;
    std::string err;
    bool outputWritten = false;
    std::string report;  // the JSON report, when one was written
};
// quilvane convert over the package with the given extra arguments and a report.
HostRun ConvertWithHost(const std::filesystem::path& folder, const std::string& package,
                        const std::vector<std::string>& arguments);

// What the converted package in the folder sent for the source page at the given position
// (1-based): the page part, whether it is a new page or the source page itself, and how
// many of its image brushes draw images that the source package did not have.
struct SentPage {
    std::string name;
    bool rewritten = false;
    std::size_t images = 0;
    std::size_t newImages = 0;
};
SentPage SentPageOf(const std::filesystem::path& folder, const std::filesystem::path& source, int position);

}  // namespace qvtest
