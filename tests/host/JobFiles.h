// Jobs and renderings for the host's end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

std::filesystem::path ExampleJob();

// The example job's photo repeated on `pages` pages, each drawing it at another size, so
// every page needs a conversion of its own when reduction is asked for.
void WriteManyPageJob(const std::filesystem::path& target, int pages);

// Renders every page with mutool at the given resolution into PPM files; empty when mutool
// is not installed or fails.
std::vector<std::string> RenderPages(const std::filesystem::path& job, const std::filesystem::path& folder, int dpi);
bool HaveMutool();

// Peak signal-to-noise ratio of two PPM renderings of the same size (infinite when equal,
// negative when they cannot be compared).
double Psnr(const std::string& ppmA, const std::string& ppmB);

// The names of the entries of a zip file.
std::vector<std::string> ZipEntries(const std::filesystem::path& zip);

}  // namespace qvtest
