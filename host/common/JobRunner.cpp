/*
 * Turns one set of options into a run of a print filter over an XPS package, and reports a bad end
 * as a failure record. Run settles limits, ticket, settings and driver strings first, then opens
 * the provider and consumer, wraps both in taps that count what passes, fills the property bag and
 * loads the filter. The filter works on a thread of its own while the calling thread waits for
 * stop signals and draws the progress line from the consumer tap's counts. The output is finished
 * after that thread is joined and before the filter and its module are let go.
 */
#include "common/JobRunner.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "RenderFilter/ConversionAccount.h"
#include "RenderFilter/PagePrepass.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "common/FilterModule.h"
#include "common/HostFiles.h"
#include "common/StopSignals.h"
#include "common/TicketEditor.h"
#include "convert/ConsumerTap.h"
#include "convert/ProviderTap.h"
#include "qv/atl.h"
#include "qv/combase.h"
#include "qv/oleauto.h"
#include "qv/text.h"

namespace quilvane::host {

namespace {

namespace pipeline = qv::pipeline;

// Option texts are UTF-8; the property bags speak wide characters.
std::wstring Widen(const std::string& text)
{
    // An empty text returns early, because MultiByteToWideChar fails when it is told to convert
    // zero bytes.
    if (text.empty()) {
        return {};
    }
    // The first call only measures and the second one fills. The byte count is passed explicitly,
    // so no terminator is counted: the two UTF-8 bytes of é give a length of 1. A conversion that
    // fails yields an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

// Splits at the first equals sign, so K=a=b gives the key K and the value a=b. The value may be
// empty but the key may not: K= is accepted and =b is refused.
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

// Returns false so that a caller can record the failure and leave in one statement. The assignment
// replaces the whole record, so stopSignal, which is not passed, goes back to 0.
bool Failed(JobFailure& failure, HRESULT hr, std::string message, std::string part = {}, int exitCode = kExitFailure)
{
    failure = {hr, std::move(message), std::move(part), exitCode};
    return false;
}

// The name of the input as the user gave it, in a reason that names the path it was opened by.
std::string NamingInput(std::string message, const std::string& path, const std::string& name)
{
    if (path == name) {
        return message;
    }
    // The search resumes behind the inserted name. Otherwise a name that contains the path, such
    // as dir/a for the path a, would be found again inside its own replacement and the loop would
    // not end.
    for (auto at = message.find(path); at != std::string::npos; at = message.find(path, at + name.size())) {
        message.replace(at, path.size(), name);
    }
    return message;
}

// Pages done of pages and images converted, on one line of a terminal's standard error.
class Progress {
public:
    Progress(bool shown, unsigned pages) : m_shown(shown), m_pages(pages) {}

    void Show(unsigned done, unsigned images)
    {
        // m_started lets the first call through: 0 pages and 0 images equal the initial members,
        // so without it no line would appear until a count changed.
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
        // The progress text carries no newline of its own, so one is added here, but only if a
        // line was drawn.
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
// The processors this process may run on.
unsigned ProcessorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask is asked first because a process can be held to fewer processors than the
    // machine has: pinned to 2 of 16, it gets 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const unsigned count = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, and the result has to be at
    // least 1.
    return count == 0 ? 1 : count;
}

// Opens the package again with a provider of its own, so that the walk does not consume the parts
// the filter is to receive. The empty warning sink keeps the user from hearing the same warnings
// twice. A package that does not open counts as 0 pages.
unsigned CountPages(const std::string& path)
{
    ComPtr<IXpsDocumentProvider> provider;
    if (!pipeline::OpenXpsProvider(
             path, [](const std::string&) {}, provider.put())
             .ok()) {
        return 0;
    }
    unsigned pages = 0;
    for (;;) {
        ComPtr<IUnknown> part;
        // A failed read ends the walk just as the null part does, and the pages counted so far are
        // returned.
        if (FAILED(provider->GetXpsPart(part.put())) || !part) {
            return pages;
        }
        ComPtr<IFixedPage> page;
        pages += SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void())) ? 1 : 0;
    }
}

void ApplyLimits(const JobOptions& options)
{
    // Starts from the limits in force, so an option left at 0 keeps the present value and does not
    // switch that limit off.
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
    // The guard keeps a plain pointer and takes no reference, so the ComPtr it comes from must be
    // declared before the guard and outlive it.
    explicit ConsumerGuard(IXpsDocumentConsumer* consumer) : m_consumer(consumer) {}
    ~ConsumerGuard()
    {
        if (m_consumer != nullptr) {
            pipeline::FinishXpsConsumer(m_consumer, pipeline::OutputDisposition::Discard);
        }
    }
    qv::Status Finish(pipeline::OutputDisposition disposition)
    {
        IXpsDocumentConsumer* consumer = m_consumer;
        // Cleared before the call so that the destructor does not finish the consumer again. Call
        // Finish once: a second call would pass on a null pointer.
        m_consumer = nullptr;
        return pipeline::FinishXpsConsumer(consumer, disposition);
    }

private:
    IXpsDocumentConsumer* m_consumer;
};

std::string WithoutPrefix(const std::string& name)
{
    // ns0000:JobResConversion becomes JobResConversion; a name without a colon comes back
    // unchanged.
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
    // The option list ends with a null pointer. Names are gathered while searching, so when none
    // has matched, the list for the warning is complete.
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
    if (!options.ticket.empty() && !ReadBoundedFile(options.ticket, kLargestOptionFile, "--ticket", ticket, problem)) {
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
    // Warnings wait until every setting has parsed, so a malformed one is reported without remarks
    // about the others in front of it.
    for (const FeatureSetting& setting : settings) {
        WarnAboutSetting(setting, request.warnings);
    }
    // The --driver-property entries are stored last, so they replace an earlier value under the
    // same key, including VP_PDL and the OEM prefix. oemPrefixGiven tells an empty prefix the user
    // asked for from one that was not given.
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
    // The ticket is both source and result here. That works because ApplyFeatureSettings assigns
    // its result only after it has finished with the source. Without settings the ticket goes on
    // byte for byte as it was read.
    if (!settings.empty() && !ApplyFeatureSettings(ticket, settings, ticket, problem)) {
        return Failed(failure, E_INVALIDARG,
                      (options.ticket.empty() ? std::string("the per-user ticket") : "--ticket " + options.ticket) +
                          ": " + problem);
    }

    pipeline::PipelineConfig config = DefaultPipelineConfig();
    if (!options.pipeline.empty()) {
        std::string xml;
        if (!ReadBoundedFile(options.pipeline, kLargestOptionFile, "--pipeline", xml, problem)) {
            return Failed(failure, E_INVALIDARG, problem);
        }
        if (qv::Status status = pipeline::ParsePipelineConfig(xml, &config); !status.ok()) {
            return Failed(failure, status.hr, options.pipeline + ": " + status.message);
        }
    }

    ComPtr<IXpsDocumentProvider> provider;
    const std::string inputName = request.inputName.empty() ? options.input : request.inputName;
    if (qv::Status status = pipeline::OpenXpsProvider(options.input, request.warnings, provider.put()); !status.ok()) {
        // Looked up in the original message, before NameLimitOption may reword it. A message that
        // already holds the path gets the user's name in its place; another one gets that name in
        // front.
        const bool named = status.message.find(options.input) != std::string::npos;
        const std::string reason = NameLimitOption(status.message);
        return Failed(failure, status.hr,
                      named ? NamingInput(reason, options.input, inputName) : inputName + ": " + reason);
    }
    // The per-user ticket already has the settings; this gives the provider an editor that makes
    // the same changes to the tickets it passes through it. The lambda copies the settings, so it
    // does not depend on this function's local vector.
    if (!settings.empty()) {
        pipeline::SetTicketEditor(provider.Get(),
                                  [settings](const std::string& source, std::string& edited, std::string& reason) {
                                      return ApplyFeatureSettings(source, settings, edited, reason);
                                  });
    }
    ComPtr<IXpsDocumentConsumer> consumer;
    if (qv::Status status =
            request.target != nullptr
                ? pipeline::CreateXpsConsumer(request.target, provider.Get(), request.warnings, consumer.put())
                : pipeline::CreateXpsConsumer(request.output, provider.Get(), request.warnings, consumer.put());
        !status.ok()) {
        return Failed(failure, status.hr, status.message);
    }
    // From here on, each return that comes before Finish discards the output through the guard.
    ConsumerGuard guard(consumer.Get());

    pipeline::PipelineProperties properties;
    properties.printerName = Widen(options.printer);
    properties.perUserTicket = ticket;
    // Kept before the filter runs, so PerUserTicket also answers for a job that fails later on.
    m_perUserTicket = ticket;
    properties.driverStrings = std::move(driverStrings);

    // The communicator is given the taps in place of the bare provider and consumer. That is where
    // the counts and the part named in a failure come from.
    ComPtr<ProviderTap> tap;
    tap.Attach(new ProviderTap(provider.Get()));
    ComPtr<ConsumerTap> sent;
    sent.Attach(new ConsumerTap(consumer.Get()));
    ComPtr<IPrintPipelinePropertyBag> bag;
    ComPtr<IPrintPipelineManagerControl> control;
    ComPtr<IInterFilterCommunicator> communicator;
    HRESULT hr = pipeline::CreatePipelinePropertyBag(properties, bag.put());
    // Each step runs only if the ones before it succeeded, so the single check below reports the
    // first error. The VARIANT is filled by hand and not cleared here: it borrows the caller's
    // reference to the account and adds none.
    if (SUCCEEDED(hr) && request.account != nullptr) {
        VARIANT account;
        VariantInit(&account);
        account.vt = VT_UNKNOWN;
        account.punkVal = request.account;
        hr = bag->AddProperty(kConversionAccountProperty, &account);
    }
    if (SUCCEEDED(hr)) {
        CComVariant workers(static_cast<ULONG>(request.workers != 0 ? request.workers : ProcessorsAvailable()));
        hr = bag->AddProperty(kConversionWorkersProperty, &workers);
    }
    if (SUCCEEDED(hr)) hr = pipeline::CreatePipelineManagerControl(control.put());
    if (SUCCEEDED(hr)) hr = pipeline::CreateInterFilterCommunicator(tap.Get(), sent.Get(), communicator.put());
    if (FAILED(hr)) {
        // A problem with the temporary folder is a more useful reason than the error code's text,
        // so it is preferred when there is one.
        const std::string temporary = TemporaryFolderProblem();
        return Failed(failure, hr,
                      "cannot build the pipeline: " + (temporary.empty() ? DescribeHresult(hr) : temporary));
    }

    // Declared before the filter, so that an early return releases the filter first and the module
    // holding its code afterwards.
    FilterModule module;
    ComPtr<IPrintPipelineFilter> filter;
    const pipeline::PipelineFilter& stage = config.filters.front();
    if (!module.Load(stage.dll, problem) || !module.CreateFilter(stage.clsid, filter, problem)) {
        return Failed(failure, E_FAIL, problem);
    }

    hr = filter->InitializeFilter(communicator.Get(), bag.Get(), control.Get());
    int stopped = 0;  // the stop signal taken
    // The page total costs a second walk of the package, so it is counted only when the line will
    // be shown.
    const bool terminal = request.progress == ProgressLine::OnTerminal && isatty(STDERR_FILENO);
    Progress progress(terminal, terminal ? CountPages(options.input) : 0);
    if (SUCCEEDED(hr)) {
        // Must exist before the thread starts: a new thread inherits the signal mask, and one
        // without the block could take SIGINT or SIGTERM with its default action.
        StopSignals signals;
        std::atomic<bool> done{false};
        HRESULT operation = S_OK;
        std::thread pipelineThread([&] {
            operation = filter->StartOperation();
            // Set before the wake-up, so that the wait it ends finds the loop condition already
            // false. The other way round, the loop could wait once more.
            done = true;
            signals.Finish();
        });
        while (!done) {
            progress.Show(sent->PagesSent(), sent->ImagesMade());
            // The time-out sets how often the progress line is refreshed. Only the first stop
            // signal asks the filter to shut down; the loop then goes on until StartOperation has
            // returned.
            if (const int signal = signals.Wait(std::chrono::milliseconds(50)); signal != 0 && stopped == 0) {
                stopped = signal;
                if (!request.quiet) {
                    std::cerr << "quilvane: stopping\n";
                }
                filter->ShutdownOperation();
            }
        }
        // operation is a plain variable written by the other thread, and the join is what makes it
        // sound to read below.
        pipelineThread.join();
        hr = operation;
        progress.Show(sent->PagesSent(), sent->ImagesMade());
        progress.End();
    }
    // The account must not outlive the job inside the bag the filter may still hold.
    bag->DeleteProperty(kConversionAccountProperty);
    const pipeline::ManagerControlState state = pipeline::QueryManagerControl(control.Get());
    // The filter can return success and still have asked for a shutdown through the manager
    // control, so the return code alone does not decide.
    const bool succeeded = SUCCEEDED(hr) && stopped == 0 && state.shutdownRequests == 0;
    const bool keep = succeeded && request.use == OutputUse::Keep;
    const qv::Status finished =
        guard.Finish(keep ? pipeline::OutputDisposition::Keep : pipeline::OutputDisposition::Discard);

    // The filter's code lives in the module, so the references go before the module is unloaded.
    filter.Reset();
    communicator.Reset();
    module.Unload();
    m_pagesHandedOut = tap->PagesHandedOut();
    m_imagesMade = sent->ImagesMade();

    // A stop ends the job however the part in hand ended: a page the filter finished after
    // the stop meets a closed sender, which is the stop, not a failure.
    if (stopped != 0) {
        Failed(failure, E_ABORT, "stopped", tap->PartInHand(sent->PartsSent()), ExitStatusOfSignal(stopped));
        // Set after Failed, which resets this field along with the rest of the record.
        failure.stopSignal = stopped;
        return false;
    }
    if (FAILED(hr)) {
        // The consumer's error text is preferred, and the provider's is used only when the
        // consumer has none.
        std::string reason = pipeline::LastErrorText(consumer.Get());
        if (reason.empty()) {
            reason = pipeline::LastErrorText(provider.Get());
        }
        // A limit that was hit is the reason; the code's text would only blur it.
        const std::string named = NameLimitOption(reason);
        std::string message = "the job failed: " + (named != reason ? named : DescribeHresult(hr));
        if (!reason.empty() && named == reason) {
            message += ": " + reason;
        }
        return Failed(failure, hr, NamingInput(message, options.input, inputName), tap->PartInHand(sent->PartsSent()));
    }
    // With stops and failure codes dealt with above, a shutdown request is the only cause left.
    if (!succeeded) {
        return Failed(failure, state.firstShutdownReason,
                      "the filter asked the pipeline to shut down; nothing was written",
                      tap->PartInHand(sent->PartsSent()));
    }
    // Checked last, so that a problem in finishing the output does not hide why the job itself
    // ended.
    if (!finished.ok()) {
        return Failed(failure, finished.hr, finished.message);
    }
    return true;
}

}  // namespace quilvane::host
