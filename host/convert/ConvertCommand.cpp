#include "convert/ConvertCommand.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "convert/ConsumerTap.h"
#include "common/FilterModule.h"
#include "common/HostText.h"
#include "report/JobReport.h"
#include "report/PageOutcome.h"
#include "convert/ProviderTap.h"
#include "common/TicketEditor.h"
#include "qv/combase.h"
#include "qv/pipelinehost.h"
#include "qv/text.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

namespace {

namespace pipeline = qv::pipeline;

// Option texts are UTF-8; the property bags speak wide characters.
std::wstring Widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& problem)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

bool SplitKeyValue(const std::string& text, std::string& key, std::string& value)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    key = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

// Blocks the stop signals in every thread, so only the waiting loop below sees them.
// The main thread's wait while the pipeline thread runs the job: a stop signal, the job's end
// (which wakes it at once) or, on a terminal, the next refresh of the progress line.
class StopSignals {
public:
    enum class Wake { Refresh, Stop, Finished };

    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
        m_signals = signalfd(-1, &m_set, SFD_CLOEXEC);
        m_finished = eventfd(0, EFD_CLOEXEC);
    }
    ~StopSignals()
    {
        if (m_signals >= 0) {
            close(m_signals);
        }
        if (m_finished >= 0) {
            close(m_finished);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Called by the pipeline thread when the job has ended.
    void Finish()
    {
        const std::uint64_t one = 1;
        if (m_finished >= 0) {
            (void)!write(m_finished, &one, sizeof one);
        }
    }

    // Waits for a stop signal, the end of the job, or the refresh interval (none when
    // refresh is zero).
    Wake Wait(std::chrono::milliseconds refresh) const
    {
        if (m_signals < 0 || m_finished < 0) {
            // Without the descriptors, the signals are polled.
            timespec wait{0, static_cast<long>(std::chrono::nanoseconds(std::chrono::milliseconds(5)).count())};
            const int signal = sigtimedwait(&m_set, nullptr, &wait);
            return signal == SIGINT || signal == SIGTERM ? Wake::Stop : Wake::Refresh;
        }
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_finished, POLLIN, 0}};
        const int timeout = refresh.count() > 0 ? static_cast<int>(refresh.count()) : -1;
        if (poll(fds, 2, timeout) <= 0) {
            return Wake::Refresh;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                return Wake::Stop;
            }
        }
        return (fds[1].revents & POLLIN) != 0 ? Wake::Finished : Wake::Refresh;
    }

private:
    sigset_t m_set;
    sigset_t m_previous;
    int m_signals = -1;
    int m_finished = -1;
};

struct Failure {
    HRESULT hr = S_OK;
    std::string message;
    std::string part;
};

int Fail(JobReport& report, const ConvertOptions& options, const Failure& failure)
{
    std::string line = "quilvane: " + failure.message;
    if (!failure.part.empty()) {
        line += " (part " + failure.part + ")";
    }
    std::cerr << line << "\n";
    report.SetFailure(failure.hr, failure.message, failure.part);
    std::string problem;
    if (!options.report.empty() && !report.Write(options.report, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
    }
    return kExitFailure;
}

// Pages done of pages and images converted, on one line of a terminal's standard error.
class Progress {
public:
    enum class Mode { Silent, OnTerminal };
    Progress(Mode mode, unsigned pages) : m_shown(mode == Mode::OnTerminal), m_pages(pages) {}

    void Show(unsigned done, unsigned images)
    {
        if (!m_shown || (done == m_done && images == m_images && m_started)) {
            return;
        }
        m_started = true;
        m_done = done;
        m_images = images;
        std::fprintf(stderr, "\rquilvane: page %u of %u, %u image%s converted", done, m_pages, images,
                     images == 1 ? "" : "s");
        std::fflush(stderr);
    }
    void End()
    {
        if (m_shown && m_started) {
            std::fprintf(stderr, "\n");
        }
    }

private:
    bool m_shown;
    unsigned m_pages;
    unsigned m_done = 0;
    unsigned m_images = 0;
    bool m_started = false;
};

// The number of pages, from a walk of the package's page parts (no markup is parsed).
unsigned CountPages(const std::string& path)
{
    ComPtr<IXpsDocumentProvider> provider;
    if (!pipeline::OpenXpsProvider(path, [](const std::string&) {}, provider.put()).ok()) {
        return 0;
    }
    unsigned pages = 0;
    for (;;) {
        ComPtr<IUnknown> part;
        if (FAILED(provider->GetXpsPart(part.put())) || !part) {
            return pages;
        }
        ComPtr<IFixedPage> page;
        pages += SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void())) ? 1 : 0;
    }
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
    command->add_option("IN", options.input, "The job package (XPS or OpenXPS)")->required();
    command->add_option("-o,--output", options.output, "Where to write the converted package")->required();
    command->add_option("--ticket", options.ticket, "The per-user print ticket (default: a minimal ticket)");
    command->add_option("--set", options.settings,
                        "FEATURE=OPTION written into the per-user ticket and every ticket of the job");
    command->add_option("--pdl", options.pdl, "The device's page description language (VP_PDL)");
    command->add_option("--oem-prefix", options.oemPrefix, "The driver's private namespace prefix (VP_OEMNsPrefix)")
        ->each([&options](const std::string&) { options.oemPrefixGiven = true; });
    command->add_option("--driver-property", options.driverProperties, "KEY=VALUE for the driver property bag");
    command->add_option("--printer", options.printer, "The printer name (PrinterName)");
    command->add_option("--pipeline", options.pipeline, "A filter pipeline configuration file");
    command->add_option("--report", options.report, "Write what happened as JSON to this file");
    command->add_flag("--quiet", options.quiet, "No progress on standard error");
    command->add_option("--max-part-bytes", options.maxPartBytes, "Largest inflated part");
    command->add_option("--max-total-bytes", options.maxTotalBytes, "Largest inflated total of a package");
    command->add_option("--max-markup-depth", options.maxMarkupDepth, "Deepest element nesting in markup");
    command->add_option("--max-image-pixels", options.maxImagePixels, "Largest image, in pixels");
    command->add_option("--max-output-bytes", options.maxOutputBytes, "Largest output package");
    return command;
}

int RunConvert(const ConvertOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    JobReport report(options.input, options.output);
    auto warnings = [&report, &options](const std::string& message) {
        report.AddWarning(message);
        if (!options.quiet) {
            std::cerr << "quilvane: warning: " << message << "\n";
        }
    };

    if (SameFile(options.input, options.output)) {
        return Fail(report, options, {E_INVALIDARG, "the output must not be the input", ""});
    }

    // Limits first: a package keeps the limits it was opened with.
    pipeline::Limits limits = pipeline::GetLimits();
    if (options.maxPartBytes != 0) limits.maxPartBytes = options.maxPartBytes;
    if (options.maxTotalBytes != 0) limits.maxInflatedBytes = options.maxTotalBytes;
    if (options.maxMarkupDepth != 0) limits.maxMarkupDepth = options.maxMarkupDepth;
    if (options.maxImagePixels != 0) limits.maxImagePixels = options.maxImagePixels;
    if (options.maxOutputBytes != 0) limits.maxOutputBytes = options.maxOutputBytes;
    pipeline::SetLimits(limits);

    // The per-user ticket with the requested features.
    std::string problem;
    std::string ticket = MinimalPrintTicket();
    if (!options.ticket.empty() && !ReadWholeFile(options.ticket, ticket, problem)) {
        return Fail(report, options, {E_INVALIDARG, problem, ""});
    }
    std::vector<FeatureSetting> settings;
    for (const std::string& text : options.settings) {
        FeatureSetting setting;
        if (!ParseFeatureSetting(text, setting, problem)) {
            std::cerr << "quilvane: --set: " << problem << "\n";
            return kExitUsage;
        }
        settings.push_back(setting);
    }
    if (!settings.empty() && !ApplyFeatureSettings(ticket, settings, ticket, problem)) {
        return Fail(report, options, {E_INVALIDARG, "per-user ticket: " + problem, options.ticket});
    }

    pipeline::PipelineConfig config = pipeline::DefaultPipelineConfig();
    if (!options.pipeline.empty()) {
        if (pipeline::Status status = pipeline::ReadPipelineConfig(options.pipeline, &config); !status.ok()) {
            return Fail(report, options, {status.hr, status.message, options.pipeline});
        }
    }

    ComPtr<IXpsDocumentProvider> provider;
    if (pipeline::Status status = pipeline::OpenXpsProvider(options.input, warnings, provider.put()); !status.ok()) {
        const bool named = status.message.find(options.input) != std::string::npos;
        return Fail(report, options, {status.hr, named ? status.message : options.input + ": " + status.message, ""});
    }
    if (!settings.empty()) {
        pipeline::SetTicketEditor(provider.Get(), [settings](const std::string& source, std::string& edited,
                                                             std::string& reason) {
            return ApplyFeatureSettings(source, settings, edited, reason);
        });
    }
    ComPtr<IXpsDocumentConsumer> consumer;
    if (pipeline::Status status = pipeline::CreateXpsConsumer(options.output, provider.Get(), warnings, consumer.put());
        !status.ok()) {
        return Fail(report, options, {status.hr, status.message, ""});
    }

    pipeline::PipelineProperties properties;
    properties.printerName = Widen(options.printer);
    properties.perUserTicket = ticket;
    properties.driverStrings[L"VP_PDL"] = Widen(options.pdl);
    if (options.oemPrefixGiven) {
        properties.driverStrings[L"VP_OEMNsPrefix"] = Widen(options.oemPrefix);
    }
    for (const std::string& text : options.driverProperties) {
        std::string key;
        std::string value;
        if (!SplitKeyValue(text, key, value)) {
            pipeline::FinishXpsConsumer(consumer.Get(), pipeline::OutputDisposition::Discard);
            std::cerr << "quilvane: --driver-property: expected KEY=VALUE, got \"" << text << "\"\n";
            return kExitUsage;
        }
        properties.driverStrings[Widen(key)] = Widen(value);
    }

    ComPtr<ProviderTap> tap;
    tap.Attach(new ProviderTap(provider.Get()));
    ComPtr<ConsumerTap> sent;
    sent.Attach(new ConsumerTap(consumer.Get()));
    ComPtr<IPrintPipelinePropertyBag> bag;
    ComPtr<IPrintPipelineManagerControl> control;
    ComPtr<IInterFilterCommunicator> communicator;
    HRESULT hr = pipeline::CreatePipelinePropertyBag(properties, bag.put());
    if (SUCCEEDED(hr)) hr = pipeline::CreatePipelineManagerControl(control.put());
    if (SUCCEEDED(hr)) hr = pipeline::CreateInterFilterCommunicator(tap.Get(), sent.Get(), communicator.put());
    if (FAILED(hr)) {
        pipeline::FinishXpsConsumer(consumer.Get(), pipeline::OutputDisposition::Discard);
        return Fail(report, options, {hr, "cannot build the pipeline: " + DescribeHresult(hr), ""});
    }

    FilterModule module;
    ComPtr<IPrintPipelineFilter> filter;
    const pipeline::PipelineFilter& stage = config.filters.front();
    if (!module.Load(stage.dll, problem) || !module.CreateFilter(stage.clsid, filter, problem)) {
        pipeline::FinishXpsConsumer(consumer.Get(), pipeline::OutputDisposition::Discard);
        return Fail(report, options, {E_FAIL, problem, ""});
    }

    hr = filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
    bool stopped = false;
    const bool terminal = !options.quiet && isatty(STDERR_FILENO);
    Progress progress(terminal ? Progress::Mode::OnTerminal : Progress::Mode::Silent,
                      terminal ? CountPages(options.input) : 0);
    if (SUCCEEDED(hr)) {
        StopSignals signals;
        std::atomic<bool> done{false};
        HRESULT operation = S_OK;
        std::thread pipelineThread([&] {
            operation = filter->StartOperation();
            done = true;
            signals.Finish();
        });
        while (!done) {
            progress.Show(sent->PagesSent(), sent->ImagesMade());
            const auto refresh = terminal ? std::chrono::milliseconds(50) : std::chrono::milliseconds(0);
            if (signals.Wait(refresh) == StopSignals::Wake::Stop && !stopped) {
                stopped = true;
                if (!options.quiet) {
                    std::cerr << "quilvane: stopping\n";
                }
                filter->ShutdownOperation();
            }
        }
        pipelineThread.join();
        hr = operation;
        progress.Show(sent->PagesSent(), sent->ImagesMade());
        progress.End();
    }
    const pipeline::ManagerControlState state = pipeline::QueryManagerControl(control.Get());
    const bool keep = SUCCEEDED(hr) && !stopped && state.shutdownRequests == 0;
    const pipeline::Status finished = pipeline::FinishXpsConsumer(
        consumer.Get(), keep ? pipeline::OutputDisposition::Keep : pipeline::OutputDisposition::Discard);

    filter.Reset();
    communicator.Reset();
    module.Unload();

    if (FAILED(hr)) {
        std::string reason = pipeline::LastErrorText(consumer.Get());
        if (reason.empty()) {
            reason = pipeline::LastErrorText(provider.Get());
        }
        std::string message = "the job failed: " + DescribeHresult(hr);
        if (!reason.empty()) {
            message += ": " + reason;
        }
        return Fail(report, options, {hr, message, tap->PartInHand()});
    }
    if (stopped) {
        return Fail(report, options, {E_ABORT, "the job was stopped; nothing was written", tap->PartInHand()});
    }
    if (!keep) {
        return Fail(report, options,
                    {state.firstShutdownReason, "the filter asked the pipeline to shut down; nothing was written",
                     tap->PartInHand()});
    }
    if (!finished.ok()) {
        return Fail(report, options, {finished.hr, finished.message, ""});
    }

    report.SetPages(tap->PagesHandedOut());
    // The job's time, without the walk that describes it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.report.empty()) {
        // The report is the host's: it walks the source pages and the pages the output holds.
        std::vector<SurveyedPage> sources;
        std::vector<SurveyedPage> sent;
        if (SurveyPackage(options.input, sources, problem) && SurveyPackage(options.output, sent, problem)) {
            JobCounts counts;
            nlohmann::json pages = DescribePages(sources, sent, PlanConverters(ticket, options.pdl), counts);
            report.SetPages(std::move(pages), counts);
        } else {
            warnings("the report has no pages: " + problem);
        }
    }
    report.Finish(seconds);
    if (!options.report.empty() && !report.Write(options.report, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace quilvane::host
