// What `convert --report` writes: the job, its pages and images, warnings and the outcome.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "qv/base.h"
#include "qv/outputfile.h"
#include "report/ReportAccount.h"

namespace quilvane::host {

class JobReport {
public:
    JobReport(const std::string& input, const std::string& output);

    void AddWarning(const std::string& message);
    void SetFailure(HRESULT hr, const std::string& message, const std::string& part);
    // A job ended by a stop signal: status "stopped", no output.
    void SetStopped(const std::string& part);
    void SetBytes(std::uint64_t in, std::uint64_t out);
    void SetPages(unsigned pages);
    // The described pages and the counters summed over them.
    void SetPages(nlohmann::json pages, const JobCounts& counts);
    void Finish(double seconds);

    // Written whole or not at all.
    bool Write(const std::string& path, std::string& problem) const;
    // Into an output's scratch; the caller commits it (with the package).
    bool Write(qv::OutputFile& output, std::string& problem) const;

    const nlohmann::json& Json() const noexcept { return m_report; }

private:
    nlohmann::json m_report;
};

}  // namespace quilvane::host
