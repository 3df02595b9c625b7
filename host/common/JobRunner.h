// Runs one job as the pipeline manager would: the per-user ticket with `--set` applied, the
// provider and consumer, the property bags, the module on a pipeline thread, the stop signals
// and the progress line. convert keeps what the filter wrote; inspect discards it.
#pragma once

#include <string>

#include "common/HostText.h"
#include "common/JobOptions.h"
#include "qv/outputfile.h"
#include "qv/pipelinehost.h"

namespace quilvane::host {

struct JobFailure {
    HRESULT hr = S_OK;
    std::string message;
    std::string part;
    int exitCode = kExitFailure;
    int stopSignal = 0;  // SIGINT or SIGTERM when the job was stopped
};

enum class OutputUse {
    Keep,     // the package is written when the job succeeds
    Discard,  // nothing is written
};

enum class ProgressLine { Off, OnTerminal };

struct JobRequest {
    std::string output;
    // When set, the package goes into this output, which the caller commits (with the report).
    qv::OutputFile* target = nullptr;
    // The input as the user named it, for messages (the options' input is the path opened).
    std::string inputName;
    OutputUse use = OutputUse::Keep;
    ProgressLine progress = ProgressLine::Off;
    bool quiet = false;
    // Handed to the filter in the pipeline property bag for its account of every page and
    // image (may be null).
    IUnknown* account = nullptr;
    qv::pipeline::WarningSink warnings;
};

class JobRunner {
public:
    explicit JobRunner(const JobOptions& options) : m_options(options) {}

    // False with the failure (its exit status included); nothing is written then.
    bool Run(const JobRequest& request, JobFailure& failure);

    // The pages the provider handed the filter.
    unsigned PagesHandedOut() const noexcept { return m_pagesHandedOut; }
    // The new image parts the filter made.
    unsigned ImagesMade() const noexcept { return m_imagesMade; }
    // The per-user ticket handed to the filter, `--set` applied.
    const std::string& PerUserTicket() const noexcept { return m_perUserTicket; }

private:
    const JobOptions& m_options;
    unsigned m_pagesHandedOut = 0;
    unsigned m_imagesMade = 0;
    std::string m_perUserTicket;
};

}  // namespace quilvane::host
