#include "convert/ConvertCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "common/HostFiles.h"
#include "common/HostText.h"
#include "common/JobRunner.h"
#include "common/StopSignals.h"
#include "qv/comptr.h"
#include "report/JobReport.h"
#include "report/ReportAccount.h"

namespace quilvane::host {

namespace {

std::uint64_t SizeOf(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// The report's counters on one line: what a script's log keeps of the job.
std::string SummaryLine(const nlohmann::json& job)
{
    const auto count = [&job](const char* key) { return job.value(key, std::uint64_t{0}); };
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", job.value("seconds", 0.0));
    const std::uint64_t pages = count("pages");
    return "quilvane: " + std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") +
           std::to_string(count("images_converted")) + " of " + std::to_string(count("images")) +
           " images converted, " + std::to_string(count("bytes_in")) + " bytes in, " +
           std::to_string(count("bytes_out")) + " bytes out, " + seconds + " s";
}

// One line a page for --verbose: what became of it and of its images.
void PrintPages(const nlohmann::json& pages)
{
    for (const nlohmann::json& page : pages) {
        unsigned images = 0;
        unsigned converted = 0;
        for (const nlohmann::json& image : page.value("images", nlohmann::json::array())) {
            ++images;
            const std::string action = image.value("action", "");
            converted += action != "unchanged" && !action.empty() ? 1 : 0;
        }
        std::string line = "quilvane: page " + std::to_string(page.value("index", 0)) + " " +
                           page.value("source", std::string()) + ": " + page.value("action", std::string());
        if (page.contains("reason") && page["reason"].is_string()) {
            line += " (" + page["reason"].get<std::string>() + ")";
        }
        line += ", " + std::to_string(converted) + " of " + std::to_string(images) + " images converted";
        std::cerr << line << "\n";
    }
}

class Conversion {
public:
    explicit Conversion(const ConvertOptions& options) : m_options(options), m_report(options.job.input, options.output)
    {}

    int Run();

private:
    void Warn(const std::string& message)
    {
        m_report.AddWarning(message);
        if (!m_options.quiet) {
            std::cerr << "quilvane: warning: " << message << "\n";
        }
    }
    // Ends a job that wrote no package: the reason on standard error, the report (if asked
    // for) committed alone.
    int Fail(const JobFailure& failure);
    int Stopped(int signal) { return Fail({E_ABORT, "stopped", "", ExitStatusOfSignal(signal), signal}); }

    const ConvertOptions& m_options;
    JobReport m_report;
    std::unique_ptr<qv::OutputFile> m_package;
    std::unique_ptr<qv::OutputFile> m_reportFile;
};

int Conversion::Fail(const JobFailure& failure)
{
    if (m_package != nullptr) {
        m_package->Discard();
    }
    if (failure.stopSignal != 0) {
        std::cerr << "quilvane: stopped\n";
        m_report.SetStopped(failure.part);
    } else {
        std::string line = "quilvane: " + failure.message;
        if (!failure.part.empty()) {
            line += " (part " + failure.part + ")";
        }
        std::cerr << line << "\n";
        if (failure.exitCode == kExitUsage) {
            return kExitUsage;
        }
        m_report.SetFailure(failure.hr, failure.message, failure.part);
    }
    std::string problem;
    if (m_reportFile != nullptr && !(m_report.Write(*m_reportFile, problem) && m_reportFile->Commit(&problem))) {
        std::cerr << "quilvane: " << problem << "\n";
    }
    return failure.exitCode;
}

int Conversion::Run()
{
    const auto started = std::chrono::steady_clock::now();
    std::string problem;
    // Limits first: the input on standard input is spooled up to the largest package.
    JobOptions job = m_options.job;
    const std::uint64_t largestInput =
        job.maxTotalBytes != 0 ? job.maxTotalBytes : qv::pipeline::GetLimits().maxInflatedBytes;
    InputPackage input;
    if (!input.Open(job.input, largestInput, problem)) {
        return Fail({E_INVALIDARG, problem, ""});
    }
    job.input = input.Path();

    // From here to the commit a stop signal is a request, taken where stopping is safe. (The
    // input is read first: a stop while standard input is spooled ends the process at once,
    // when nothing has been made yet.) Both outputs are opened before the job runs, so neither
    // is written when one cannot be.
    StopSignals stop;
    // A FIFO is opened as a shell would, once a reader comes; a stop ends the wait.
    auto open = [&stop, &problem](const std::string& name) -> std::unique_ptr<qv::OutputFile> {
        for (;;) {
            bool noReader = false;
            std::unique_ptr<qv::OutputFile> output = qv::OutputFile::Open(name, &problem, &noReader);
            if (output != nullptr || !noReader || stop.Wait(std::chrono::milliseconds(50)) != 0) {
                return output;
            }
        }
    };
    // The report first: a stop while a FIFO package waits for its reader still tells of it.
    if (!m_options.report.empty()) {
        m_reportFile = open(m_options.report);
        if (m_reportFile == nullptr) {
            return stop.Taken() != 0 ? Stopped(stop.Taken())
                                     : Fail({STG_E_WRITEFAULT, "cannot write the report: " + problem, ""});
        }
    }
    m_package = open(m_options.output);
    if (m_package == nullptr) {
        return stop.Taken() != 0 ? Stopped(stop.Taken()) : Fail({STG_E_WRITEFAULT, problem, ""});
    }

    JobRequest request;
    request.output = m_options.output;
    request.target = m_package.get();
    request.inputName = m_options.job.input;
    request.progress = m_options.quiet ? ProgressLine::Off : ProgressLine::OnTerminal;
    request.quiet = m_options.quiet;
    request.workers = m_options.jobs;
    request.warnings = [this](const std::string& message) { Warn(message); };
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool summary = !m_options.quiet && !terminal;
    // The filter tells the report what it does as it does it.
    ComPtr<ReportAccount> account;
    if (m_reportFile != nullptr || summary || m_options.verbose) {
        account.Attach(new ReportAccount(AccountMode::WhatHappened));
        request.account = static_cast<IConversionAccount*>(account.Get());
    }
    JobRunner runner(job);
    JobFailure failure;
    if (!runner.Run(request, failure)) {
        return Fail(failure);
    }
    m_report.SetPages(runner.PagesHandedOut());
    if (account) {
        m_report.SetPages(account->Pages(), account->Counts());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m_report.Finish(seconds);
    m_report.SetBytes(input.Size(), SizeOf(m_package->Descriptor()));
    if (m_reportFile != nullptr && !m_report.Write(*m_reportFile, problem)) {
        m_reportFile->Discard();
        m_reportFile.reset();
        return Fail({STG_E_WRITEFAULT, problem, ""});
    }
    if (const int signal = stop.Poll(); signal != 0) {
        m_reportFile.reset();  // its content says "ok"; a stopped job's report is written anew
        if (!m_options.report.empty()) {
            m_reportFile = qv::OutputFile::Open(m_options.report, &problem);
        }
        return Stopped(signal);
    }
    std::vector<qv::OutputFile*> outputs{m_package.get()};
    if (m_reportFile != nullptr) {
        outputs.push_back(m_reportFile.get());
    }
    if (!qv::CommitOutputs(outputs, &problem)) {
        std::cerr << "quilvane: " << problem << "; nothing written\n";
        return kExitFailure;
    }
    if (m_options.verbose) {
        PrintPages(m_report.Json()["pages"]);
    }
    if (summary || m_options.verbose) {
        std::cerr << SummaryLine(m_report.Json()["job"]) << "\n";
    }
    return kExitSuccess;
}

}  // namespace

CLI::App* AddConvertCommand(CLI::App& app, ConvertOptions& options)
{
    CLI::App* command = app.add_subcommand("convert", "Run the filter on a job package and write the converted job");
    AddJobOptions(*command, options.job);
    command->add_option("-o,--output", options.output, "Where to write the converted package (- for standard output)")
        ->required()
        ->type_name("FILE");
    command->add_option("--report", options.report, "Write what happened as JSON to this file (- for standard output)")
        ->type_name("FILE");
    command->add_flag("--quiet", options.quiet, "No progress, warnings or summary on standard error");
    command->add_flag("--verbose", options.verbose, "One line a page, then the summary, on standard error");
    command->add_option("--jobs", options.jobs, "Images converted at once (default: the processors available)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    return command;
}

int RunConvert(const ConvertOptions& options)
{
    if (options.quiet && options.verbose) {
        std::cerr << "quilvane: --quiet and --verbose exclude each other\n"
                  << "Try 'quilvane convert --help' for more information.\n";
        return kExitUsage;
    }
    Conversion conversion(options);
    return conversion.Run();
}

}  // namespace quilvane::host
