#include "convert/ConvertCommand.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "common/HostText.h"
#include "common/JobRunner.h"
#include "qv/comptr.h"
#include "report/JobReport.h"

namespace quilvane::host {

namespace {

int Fail(JobReport& report, const ConvertOptions& options, const JobFailure& failure)
{
    std::string line = "quilvane: " + failure.message;
    if (!failure.part.empty()) {
        line += " (part " + failure.part + ")";
    }
    std::cerr << line << "\n";
    if (failure.exitCode == kExitUsage) {
        return kExitUsage;
    }
    report.SetFailure(failure.hr, failure.message, failure.part);
    std::string problem;
    if (!options.report.empty() && !report.Write(options.report, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
    }
    return failure.exitCode;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) ||
           std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

}  // namespace

CLI::App* AddConvertCommand(CLI::App& app, ConvertOptions& options)
{
    CLI::App* command = app.add_subcommand("convert", "Run the filter on a job package and write the converted job");
    AddJobOptions(*command, options.job);
    command->add_option("-o,--output", options.output, "Where to write the converted package")->required();
    command->add_option("--report", options.report, "Write what happened as JSON to this file");
    command->add_flag("--quiet", options.quiet, "No progress on standard error");
    return command;
}

int RunConvert(const ConvertOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    JobReport report(options.job.input, options.output);
    auto warnings = [&report, &options](const std::string& message) {
        report.AddWarning(message);
        if (!options.quiet) {
            std::cerr << "quilvane: warning: " << message << "\n";
        }
    };
    if (SameFile(options.job.input, options.output)) {
        return Fail(report, options, {E_INVALIDARG, "the output must not be the input", ""});
    }

    JobRequest request;
    request.output = options.output;
    request.progress = options.quiet ? ProgressLine::Off : ProgressLine::OnTerminal;
    request.quiet = options.quiet;
    request.warnings = warnings;
    // The filter tells the report what it does as it does it.
    ComPtr<ReportAccount> account;
    if (!options.report.empty()) {
        account.Attach(new ReportAccount(AccountMode::WhatHappened));
        request.account = static_cast<IConversionAccount*>(account.Get());
    }
    JobRunner runner(options.job);
    JobFailure failure;
    if (!runner.Run(request, failure)) {
        return Fail(report, options, failure);
    }
    report.SetPages(runner.PagesHandedOut());
    if (account) {
        report.SetPages(account->Pages(), account->Counts());
    }
    report.Finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::string problem;
    if (!options.report.empty() && !report.Write(options.report, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace quilvane::host
