// The quilvane command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "common/HostFiles.h"
#include "common/HostText.h"
#include "common/StopSignals.h"
#include "common/Usage.h"
#include "convert/ConvertCommand.h"
#include "image/ImageCommands.h"
#include "inspect/InspectCommand.h"
#include "trace/TraceDecoder.h"
#include "trace/TraceOption.h"
#include "utility/Version.h"

namespace {

// Exit status for mistakes in the command line or in a trace request.
constexpr int kUsageError = 2;

// The trace request of --trace, else of QUILVANE_TRACE; false with a reason for a bad value.
bool TraceRequestFrom(const std::string& option, quilvane::host::TraceRequest& request, bool& wanted,
                      std::string& problem)
{
    // The option wins over the variable, and an empty option counts as not given. getenv returns
    // null for an unset variable, which must not reach the std::string constructor.
    const char* environment = std::getenv("QUILVANE_TRACE");
    const std::string text = !option.empty() ? option : (environment != nullptr ? environment : "");
    // No text from either source means no tracing, which is a success with wanted left false.
    wanted = !text.empty();
    if (!wanted) {
        return true;
    }
    if (!quilvane::host::ParseTraceRequest(text, request, problem)) {
        // The prefix names the source of the bad value, since a user may have forgotten that the
        // variable is set.
        problem = (option.empty() ? "QUILVANE_TRACE: " : "--trace: ") + problem;
        return false;
    }
    return true;
}

// Parses, checks the file names, starts the trace, runs one command and stops the trace, in that
// order. Returning early at any check means that no command has run yet.
int Main(int argc, char** argv)
{
    CLI::App app{"quilvane: resolution conversion of XPS print jobs", "quilvane"};
    app.set_version_flag("--version", std::string("quilvane ") + quilvane::VersionText());
    // Zero subcommands are allowed, so a line holding only --trace parses and is answered with the
    // help text further down.
    app.require_subcommand(0, 1);
    // Lets --trace be given after the subcommand's name as well as before it.
    app.fallthrough();
    std::string traceOption;
    app.add_option("--trace", traceOption,
                   "Write the filter's trace records to FILE: FLAGS:FILE, bit 0 failures, bit 2 flow "
                   "(default from QUILVANE_TRACE)");

    // The parser writes into these objects, so they are declared here, where they outlive both the
    // parse and the run.
    quilvane::host::ConvertOptions convertOptions;
    CLI::App* convert = quilvane::host::AddConvertCommand(app, convertOptions);
    quilvane::host::InspectOptions inspectOptions;
    CLI::App* inspect = quilvane::host::AddInspectCommand(app, inspectOptions);

    std::string traceFile;
    CLI::App* trace = app.add_subcommand("trace", "Print a trace log as text, one line per record");
    trace->add_option("FILE", traceFile, "A log written with --trace")->required();
    const quilvane::host::ImageCommands images(app);

    if (argc <= 1) {
        std::cerr << app.help();
        return kUsageError;
    }
    try {
        // CLI11 also throws a ParseError for --help and --version, so the handler deals with those
        // requests as well as real mistakes.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return quilvane::host::ReportParseError(app, e, std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                                std::cerr);
    }

    if (trace->parsed()) {
        // Never traced itself: a QUILVANE_TRACE naming the same file would overwrite it.
        return quilvane::host::RunTraceCommand(traceFile, std::cout, std::cerr);
    }
    if (!convert->parsed() && !inspect->parsed() && !images.Parsed()) {
        std::cerr << app.help();
        return kUsageError;
    }

    quilvane::host::TraceRequest request;
    bool traced = false;
    std::string problem;
    if (!TraceRequestFrom(traceOption, request, traced, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return kUsageError;
    }

    // Every name checked before anything is opened for writing: no output may be an input or
    // another output.
    std::vector<quilvane::host::NamedFile> inputs;
    std::vector<quilvane::host::NamedFile> outputs;
    if (convert->parsed()) {
        inputs = {{"the input", convertOptions.job.input},
                  {"--ticket", convertOptions.job.ticket},
                  {"--pipeline", convertOptions.job.pipeline}};
        outputs = {{"-o", convertOptions.output}, {"--report", convertOptions.report}};
    } else if (inspect->parsed()) {
        inputs = {{"the input", inspectOptions.job.input},
                  {"--ticket", inspectOptions.job.ticket},
                  {"--pipeline", inspectOptions.job.pipeline}};
    } else {
        images.NamedFiles(inputs, outputs);
    }
    if (traced) {
        // The trace log counts as an output, so it may not name the input or collide with a file
        // such as the -o output.
        outputs.push_back({"--trace", request.file});
    }
    if (!quilvane::host::CheckOutputsApart(inputs, outputs, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return quilvane::host::kExitFailure;
    }

    quilvane::host::TraceSession session;
    // Started only after the name check has passed, and before the command so that its work is
    // covered.
    if (traced && !session.Start(request, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return quilvane::host::kExitFailure;
    }
    int status = quilvane::host::kExitSuccess;
    if (convert->parsed()) {
        status = quilvane::host::RunConvert(convertOptions);
    } else if (inspect->parsed()) {
        status = quilvane::host::RunInspect(inspectOptions);
    } else {
        status = images.Run(std::cout, std::cerr);
    }
    // The log's commit is not cut short by a late stop signal.
    const quilvane::host::StopSignals hold;
    if (!session.Stop(&problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        // A log that cannot be finished turns success into failure, but a command that already
        // failed keeps its own exit status.
        return status == quilvane::host::kExitSuccess ? quilvane::host::kExitFailure : status;
    }
    return status;
}

}  // namespace

// Every failure ends in one line and an exit status, never in an abort.
int main(int argc, char** argv)
{
    // bad_alloc is caught ahead of its base class exception. Its message is a fixed string, so
    // reporting it needs no formatting or string building when memory has run out.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("quilvane: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: %s\n", e.what());
    } catch (...) {
        std::fputs("quilvane: an unexpected failure\n", stderr);
    }
    return quilvane::host::kExitFailure;
}
