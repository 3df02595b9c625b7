#include "common/JobRunner.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "RenderFilter/ConversionAccount.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "common/FilterModule.h"
#include "common/TicketEditor.h"
#include "convert/ConsumerTap.h"
#include "convert/ProviderTap.h"
#include "qv/combase.h"
#include "qv/oleauto.h"
#include "qv/text.h"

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

bool Failed(JobFailure& failure, HRESULT hr, std::string message, std::string part = {},
            int exitCode = kExitFailure)
{
    failure = {hr, std::move(message), std::move(part), exitCode};
    return false;
}

// Blocks the stop signals in every thread, so only the waiting loop below sees them.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True when a stop signal arrived within the wait.
    bool Wait(std::chrono::milliseconds timeout) const
    {
        timespec wait{0, static_cast<long>(std::chrono::nanoseconds(timeout).count())};
        const int signal = sigtimedwait(&m_set, nullptr, &wait);
        return signal == SIGINT || signal == SIGTERM;
    }

private:
    sigset_t m_set;
    sigset_t m_previous;
};

// Pages done of pages and images converted, on one line of a terminal's standard error.
class Progress {
public:
    Progress(bool shown, unsigned pages) : m_shown(shown), m_pages(pages) {}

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

void ApplyLimits(const JobOptions& options)
{
    pipeline::Limits limits = pipeline::GetLimits();
    if (options.maxPartBytes != 0) limits.maxPartBytes = options.maxPartBytes;
    if (options.maxTotalBytes != 0) limits.maxInflatedBytes = options.maxTotalBytes;
    if (options.maxMarkupDepth != 0) limits.maxMarkupDepth = options.maxMarkupDepth;
    if (options.maxImagePixels != 0) limits.maxImagePixels = options.maxImagePixels;
    if (options.maxOutputBytes != 0) limits.maxOutputBytes = options.maxOutputBytes;
    pipeline::SetLimits(limits);
}

// Ends the consumer without output on every early return.
class ConsumerGuard {
public:
    explicit ConsumerGuard(IXpsDocumentConsumer* consumer) : m_consumer(consumer) {}
    ~ConsumerGuard()
    {
        if (m_consumer != nullptr) {
            pipeline::FinishXpsConsumer(m_consumer, pipeline::OutputDisposition::Discard);
        }
    }
    pipeline::Status Finish(pipeline::OutputDisposition disposition)
    {
        IXpsDocumentConsumer* consumer = m_consumer;
        m_consumer = nullptr;
        return pipeline::FinishXpsConsumer(consumer, disposition);
    }

private:
    IXpsDocumentConsumer* m_consumer;
};

std::string WithoutPrefix(const std::string& name)
{
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// A `--set` the filter will not act on is still written (other filters may read it), but
// the user hears of it.
void WarnAboutSetting(const FeatureSetting& setting, const pipeline::WarningSink& warnings)
{
    if (!warnings) {
        return;
    }
    const std::string given = "--set " + setting.feature + "=" + setting.option;
    const FilterFeature* feature = FindFilterFeature(WithoutPrefix(setting.feature));
    if (feature == nullptr) {
        warnings(given + ": the filter does not read this feature (it reads " + FilterFeatureNames() + ")");
        return;
    }
    std::string options;
    for (const char* const* option = feature->options; *option != nullptr; ++option) {
        if (WithoutPrefix(setting.option) == *option) {
            return;
        }
        options += (options.empty() ? "" : ", ") + std::string(*option);
    }
    warnings(given + ": this option has no effect (" + feature->name + " takes " + options + ")");
}

}  // namespace

bool JobRunner::Run(const JobRequest& request, JobFailure& failure)
{
    const JobOptions& options = m_options;
    // Limits first: a package keeps the limits it was opened with.
    ApplyLimits(options);

    // The per-user ticket with the requested features.
    std::string problem;
    std::string ticket = MinimalPrintTicket();
    if (!options.ticket.empty() && !ReadWholeFile(options.ticket, ticket, problem)) {
        return Failed(failure, E_INVALIDARG, problem);
    }
    std::vector<FeatureSetting> settings;
    for (const std::string& text : options.settings) {
        FeatureSetting setting;
        if (!ParseFeatureSetting(text, setting, problem)) {
            return Failed(failure, E_INVALIDARG, "--set: " + problem, {}, kExitUsage);
        }
        settings.push_back(setting);
    }
    for (const FeatureSetting& setting : settings) {
        WarnAboutSetting(setting, request.warnings);
    }
    std::map<std::wstring, std::wstring> driverStrings;
    driverStrings[L"VP_PDL"] = Widen(options.pdl);
    if (options.oemPrefixGiven) {
        driverStrings[L"VP_OEMNsPrefix"] = Widen(options.oemPrefix);
    }
    for (const std::string& text : options.driverProperties) {
        std::string key;
        std::string value;
        if (!SplitKeyValue(text, key, value)) {
            return Failed(failure, E_INVALIDARG, "--driver-property: expected KEY=VALUE, got \"" + text + "\"", {},
                          kExitUsage);
        }
        driverStrings[Widen(key)] = Widen(value);
    }
    if (!settings.empty() && !ApplyFeatureSettings(ticket, settings, ticket, problem)) {
        return Failed(failure, E_INVALIDARG, "per-user ticket: " + problem, options.ticket);
    }

    pipeline::PipelineConfig config = pipeline::DefaultPipelineConfig();
    if (!options.pipeline.empty()) {
        if (pipeline::Status status = pipeline::ReadPipelineConfig(options.pipeline, &config); !status.ok()) {
            return Failed(failure, status.hr, status.message, options.pipeline);
        }
    }

    ComPtr<IXpsDocumentProvider> provider;
    if (pipeline::Status status = pipeline::OpenXpsProvider(options.input, request.warnings, provider.put());
        !status.ok()) {
        const bool named = status.message.find(options.input) != std::string::npos;
        return Failed(failure, status.hr, named ? status.message : options.input + ": " + status.message);
    }
    if (!settings.empty()) {
        pipeline::SetTicketEditor(provider.Get(), [settings](const std::string& source, std::string& edited,
                                                             std::string& reason) {
            return ApplyFeatureSettings(source, settings, edited, reason);
        });
    }
    ComPtr<IXpsDocumentConsumer> consumer;
    if (pipeline::Status status =
            pipeline::CreateXpsConsumer(request.output, provider.Get(), request.warnings, consumer.put());
        !status.ok()) {
        return Failed(failure, status.hr, status.message);
    }
    ConsumerGuard guard(consumer.Get());

    pipeline::PipelineProperties properties;
    properties.printerName = Widen(options.printer);
    properties.perUserTicket = ticket;
    m_perUserTicket = ticket;
    properties.driverStrings = std::move(driverStrings);

    ComPtr<ProviderTap> tap;
    tap.Attach(new ProviderTap(provider.Get()));
    ComPtr<ConsumerTap> sent;
    sent.Attach(new ConsumerTap(consumer.Get()));
    ComPtr<IPrintPipelinePropertyBag> bag;
    ComPtr<IPrintPipelineManagerControl> control;
    ComPtr<IInterFilterCommunicator> communicator;
    HRESULT hr = pipeline::CreatePipelinePropertyBag(properties, bag.put());
    if (SUCCEEDED(hr) && request.account != nullptr) {
        VARIANT account;
        VariantInit(&account);
        account.vt = VT_UNKNOWN;
        account.punkVal = request.account;
        hr = bag->AddProperty(kConversionAccountProperty, &account);
    }
    if (SUCCEEDED(hr)) hr = pipeline::CreatePipelineManagerControl(control.put());
    if (SUCCEEDED(hr)) hr = pipeline::CreateInterFilterCommunicator(tap.Get(), sent.Get(), communicator.put());
    if (FAILED(hr)) {
        return Failed(failure, hr, "cannot build the pipeline: " + DescribeHresult(hr));
    }

    FilterModule module;
    ComPtr<IPrintPipelineFilter> filter;
    const pipeline::PipelineFilter& stage = config.filters.front();
    if (!module.Load(stage.dll, problem) || !module.CreateFilter(stage.clsid, filter, problem)) {
        return Failed(failure, E_FAIL, problem);
    }

    hr = filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
    bool stopped = false;
    const bool terminal = request.progress == ProgressLine::OnTerminal && isatty(STDERR_FILENO);
    Progress progress(terminal, terminal ? CountPages(options.input) : 0);
    if (SUCCEEDED(hr)) {
        StopSignals signals;
        std::atomic<bool> done{false};
        HRESULT operation = S_OK;
        std::thread pipelineThread([&] {
            operation = filter->StartOperation();
            done = true;
        });
        while (!done) {
            progress.Show(sent->PagesSent(), sent->ImagesMade());
            if (signals.Wait(std::chrono::milliseconds(50)) && !stopped) {
                stopped = true;
                if (!request.quiet) {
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
    // The account must not outlive the job inside the bag the filter may still hold.
    bag->DeleteProperty(kConversionAccountProperty);
    const pipeline::ManagerControlState state = pipeline::QueryManagerControl(control.Get());
    const bool succeeded = SUCCEEDED(hr) && !stopped && state.shutdownRequests == 0;
    const bool keep = succeeded && request.use == OutputUse::Keep;
    const pipeline::Status finished =
        guard.Finish(keep ? pipeline::OutputDisposition::Keep : pipeline::OutputDisposition::Discard);

    filter.Reset();
    communicator.Reset();
    module.Unload();
    m_pagesHandedOut = tap->PagesHandedOut();

    if (FAILED(hr)) {
        std::string reason = pipeline::LastErrorText(consumer.Get());
        if (reason.empty()) {
            reason = pipeline::LastErrorText(provider.Get());
        }
        std::string message = "the job failed: " + DescribeHresult(hr);
        if (!reason.empty()) {
            message += ": " + reason;
        }
        return Failed(failure, hr, message, tap->PartInHand());
    }
    if (stopped) {
        return Failed(failure, E_ABORT, "the job was stopped; nothing was written", tap->PartInHand());
    }
    if (!succeeded) {
        return Failed(failure, state.firstShutdownReason,
                      "the filter asked the pipeline to shut down; nothing was written", tap->PartInHand());
    }
    if (!finished.ok()) {
        return Failed(failure, finished.hr, finished.message);
    }
    return true;
}

}  // namespace quilvane::host
