// The quilvane command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "convert/ConvertCommand.h"
#include "image/ImageCommands.h"
#include "inspect/InspectCommand.h"
#include "trace/TraceDecoder.h"
#include "trace/TraceOption.h"
#include "utility/Version.h"

namespace {

constexpr int kUsageError = 2;

// The trace request of --trace, else of QUILVANE_TRACE; false with a reason for a bad value.
bool TraceRequestFrom(const std::string& option, quilvane::host::TraceRequest& request, bool& wanted,
                      std::string& problem)
{
    const char* environment = std::getenv("QUILVANE_TRACE");
    const std::string text = !option.empty() ? option : (environment != nullptr ? environment : "");
    wanted = !text.empty();
    if (!wanted) {
        return true;
    }
    if (!quilvane::host::ParseTraceRequest(text, request, problem)) {
        problem = (option.empty() ? "QUILVANE_TRACE: " : "--trace: ") + problem;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"quilvane: resolution conversion of XPS print jobs", "quilvane"};
    app.set_version_flag("--version", std::string("quilvane ") + quilvane::VersionText());
    app.require_subcommand(0, 1);
    app.fallthrough();
    std::string traceOption;
    app.add_option("--trace", traceOption,
                   "Write the filter's trace records to FILE: FLAGS:FILE, bit 0 failures, bit 2 flow "
                   "(default from QUILVANE_TRACE)");

    quilvane::host::ConvertOptions convertOptions;
    CLI::App* convert = quilvane::host::AddConvertCommand(app, convertOptions);
    quilvane::host::InspectOptions inspectOptions;
    CLI::App* inspect = quilvane::host::AddInspectCommand(app, inspectOptions);

    std::string traceFile;
    CLI::App* trace = app.add_subcommand("trace", "Print a trace log as text, one line per record");
    trace->add_option("FILE", traceFile, "A log written with --trace")->required();
    const quilvane::host::ImageCommands images(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kUsageError;
    }

    if (trace->parsed()) {
        // Never traced itself: a QUILVANE_TRACE naming the same file would overwrite it.
        return quilvane::host::RunTraceCommand(traceFile, std::cout, std::cerr);
    }

    quilvane::host::TraceRequest request;
    bool traced = false;
    std::string problem;
    if (!TraceRequestFrom(traceOption, request, traced, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return kUsageError;
    }
    quilvane::host::TraceSession session;
    if (traced && !session.Start(request, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return 1;
    }
    if (convert->parsed()) {
        return quilvane::host::RunConvert(convertOptions);
    }
    if (inspect->parsed()) {
        return quilvane::host::RunInspect(inspectOptions);
    }
    if (images.Parsed()) {
        return images.Run(std::cout, std::cerr);
    }
    std::fputs(app.help().c_str(), stdout);
    return 0;
}
