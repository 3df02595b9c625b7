#include "report/JobReport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/HostText.h"
#include "utility/Version.h"

namespace quilvane::host {

namespace {

std::uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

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

void JobReport::SetFailure(HRESULT hr, const std::string& message, const std::string& part)
{
    m_report["status"] = "failed";
    m_report["output"] = nullptr;
    m_report["error"] = {{"hresult", HexHresult(hr)},
                         {"message", message},
                         {"part", part.empty() ? nlohmann::json(nullptr) : nlohmann::json(part)}};
}

void JobReport::SetPages(unsigned pages) { m_report["job"]["pages"] = pages; }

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

bool JobReport::Write(const std::string& path, std::string& problem) const
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << m_report.dump(2) << "\n";
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            problem = "cannot write the report " + path;
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        problem = "cannot write the report " + path + ": " + error.message();
        return false;
    }
    return true;
}

}  // namespace quilvane::host
