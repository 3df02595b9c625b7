/*
 * Collects the outcome of a job in one JSON value and writes it to a file. The constructor lays
 * down the full top-level layout with neutral values, and later calls overwrite their own entries,
 * so the report has the same shape whenever it is written. Finish measures the output by its name
 * and therefore belongs after that file is in place and before Write.
 */
#include "report/JobReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/HostText.h"
#include "exception/HresultError.h"
#include "utility/Version.h"

namespace quilvane::host {

namespace {

// The error_code overload does not throw, so a missing file or one without a size counts as 0
// bytes.
std::uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

// An empty output name is stored as null, which also keeps Finish from looking for a file.
JobReport::JobReport(const std::string& input, const std::string& output)
{
    m_report = {{"tool", "quilvane"},
                {"version", VersionText()},
                {"input", input},
                {"output", output.empty() ? nlohmann::json(nullptr) : nlohmann::json(output)},
                {"status", "ok"},
                {"error", nullptr},
                {"job",
                 {{"pages", 0},
                  {"pages_converted", 0},
                  {"images", 0},
                  {"images_converted", 0},
                  {"cache_hits", 0},
                  {"bytes_in", FileSize(input)},
                  {"bytes_out", 0},
                  {"seconds", 0.0}}},
                {"warnings", nlohmann::json::array()},
                {"pages", nlohmann::json::array()}};
}

void JobReport::AddWarning(const std::string& message) { m_report["warnings"].push_back(message); }

// Clearing the output name tells readers that there is no result and makes Finish leave bytes_out
// alone.
void JobReport::SetFailure(HRESULT hr, const std::string& message, const std::string& part)
{
    m_report["status"] = "failed";
    m_report["output"] = nullptr;
    m_report["error"] = {{"hresult", base::exception::HresultText(hr)},
                         {"message", message},
                         {"part", part.empty() ? nlohmann::json(nullptr) : nlohmann::json(part)}};
}

// SetFailure sets the status to "failed", so "stopped" has to be written after it.
void JobReport::SetStopped(const std::string& part)
{
    SetFailure(E_ABORT, "stopped", part);
    m_report["status"] = "stopped";
}

// The output figure is provisional if an output name is set, because Finish replaces it with the
// file's size.
void JobReport::SetBytes(std::uint64_t in, std::uint64_t out)
{
    m_report["job"]["bytes_in"] = in;
    m_report["job"]["bytes_out"] = out;
}

void JobReport::SetPages(unsigned pages) { m_report["job"]["pages"] = pages; }

// Replaces the page list and all counters together, so they describe the same run.
void JobReport::SetPages(nlohmann::json pages, const JobCounts& counts)
{
    nlohmann::json& job = m_report["job"];
    job["pages"] = counts.pages;
    job["pages_converted"] = counts.pagesConverted;
    job["images"] = counts.images;
    job["images_converted"] = counts.imagesConverted;
    job["cache_hits"] = counts.cacheHits;
    m_report["pages"] = std::move(pages);
}

void JobReport::Finish(double seconds)
{
    m_report["job"]["seconds"] = seconds;
    if (m_report["output"].is_string()) {
        m_report["job"]["bytes_out"] = FileSize(m_report["output"].get<std::string>());
    }
}

bool JobReport::Write(qv::OutputFile& output, std::string& problem) const
{
    const std::string text = m_report.dump(2) + "\n";
    const char* data = text.data();
    std::size_t left = text.size();
    // write may take only part of the data: if 4096 of 5000 bytes go out, the next pass offers the
    // remaining 904.
    while (left > 0) {
        const ssize_t put = write(output.Descriptor(), data, left);
        // A signal interrupted the call before anything was written, so the same bytes are offered
        // again.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A return of 0 does not set errno, so it is reported as a full disk instead of with a
            // stale error.
            problem = "cannot write the report " + output.Name() + ": " + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// Commits only after every byte has been written, so a report cut short by a write error is never
// committed.
bool JobReport::Write(const std::string& path, std::string& problem) const
{
    std::unique_ptr<qv::OutputFile> output = qv::OutputFile::Open(path, &problem);
    if (output == nullptr) {
        problem = "cannot write the report: " + problem;
        return false;
    }
    return Write(*output, problem) && output->Commit(&problem);
}

}  // namespace quilvane::host
