/*
 * Lists a job package's structure together with what a conversion would do to its images, as a
 * table or as JSON. RunInspect goes through the package twice: JobRunner first runs the filter in
 * prediction mode and fills a ReportAccount, then a fresh provider delivers the parts from which
 * the sequence, documents and pages are listed. The two results are joined by page position.
 * Errors and warnings go to stderr, leaving stdout to the report.
 */
#include "inspect/InspectCommand.h"

#include <libxml/xmlreader.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/HostFiles.h"
#include "common/HostText.h"
#include "common/JobRunner.h"
#include "qv/atl.h"
#include "qv/comptr.h"
#include "qv/pipelinehost.h"
#include "report/ReportAccount.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

namespace {

namespace pipeline = qv::pipeline;

// Gives an empty string when the part has no name or cannot tell it, so the part is still listed
// instead of ending the inspection.
std::string PartName(IUnknown* part)
{
    ComPtr<IPartBase> base;
    CComBSTR uri;
    if (FAILED(part->QueryInterface(IID_IPartBase, base.put_void())) || FAILED(base->GetUri(&uri)) ||
        uri.m_str == nullptr) {
        return "";
    }
    return ToUtf8(uri.m_str);
}

// Works for any interface with GetPrintTicket. A successful call may still deliver no ticket, so
// the pointer is tested as well.
template <class Part>
bool HasTicket(Part* part)
{
    ComPtr<IPartPrintTicket> ticket;
    return SUCCEEDED(part->GetPrintTicket(ticket.put())) && ticket;
}

// Read callback for libxml2, which expects the byte count, 0 at the end and -1 on error. The
// stream's own end flag is not needed, because a read of zero bytes already ends the input.
int ReadFromStream(void* context, char* buffer, int length)
{
    auto* stream = static_cast<IPrintReadStream*>(context);
    ULONG read = 0;
    BOOL end = FALSE;
    if (FAILED(stream->ReadBytes(buffer, static_cast<ULONG>(length), &read, &end))) {
        return -1;
    }
    return static_cast<int>(read);
}

// The stream belongs to the ComPtr in PageSize; releasing it here as well would drop that
// reference twice.
int CloseNothing(void*) { return 0; }

// The page's Width and Height from its root element; the rest of the page is not read.
bool PageSize(IFixedPage* page, double& width, double& height)
{
    ComPtr<IPrintReadStream> stream;
    if (FAILED(page->GetStream(stream.put()))) {
        return false;
    }
    // The reader only borrows the stream, which is declared first and so outlives it. The flags
    // forbid network access and keep parser messages off stderr.
    xmlTextReaderPtr reader = xmlReaderForIO(ReadFromStream, CloseNothing, stream.Get(), nullptr, nullptr,
                                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader == nullptr) {
        return false;
    }
    bool found = false;
    while (xmlTextReaderRead(reader) == 1) {
        // Steps over whatever precedes the root element, such as comments.
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
            continue;
        }
        // Both values are copies that have to be freed with xmlFree, or null if the attribute is
        // absent.
        xmlChar* w = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("Width"));
        xmlChar* h = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("Height"));
        if (w != nullptr && h != nullptr) {
            found = std::sscanf(reinterpret_cast<const char*>(w), "%lf", &width) == 1 &&
                    std::sscanf(reinterpret_cast<const char*>(h), "%lf", &height) == 1;
        }
        xmlFree(w);
        xmlFree(h);
        // Leaves after the first element whether or not it had a size, so a nested element's Width
        // is never mistaken for the page's.
        break;
    }
    xmlFreeTextReader(reader);
    return found;
}

// Rounds to whole numbers: [300, 299.6] becomes "300x300". Anything but an array, such as null,
// becomes "?".
std::string DpiText(const nlohmann::json& pair)
{
    if (!pair.is_array()) {
        return "?";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.0fx%.0f", pair[0].get<double>(), pair[1].get<double>());
    return text;
}

// One line per ImageBrush: the image, its resolutions and what convert would do.
void PrintImageRow(const nlohmann::json& image)
{
    // Reading a missing key from a const json value is undefined, so an image entry must carry
    // every key used here. Only new_width is optional and tested with contains; it brings
    // new_height with it. A pixel format or reason may be null.
    const std::string format = image["pixel_format"].is_string() ? image["pixel_format"].get<std::string>() : "?";
    std::printf("    image %s  %s %s %ux%u  %s dpi, %s on the page  -> %s", image["part"].get<std::string>().c_str(),
                image["container"].get<std::string>().c_str(), format.c_str(), image["width"].get<unsigned>(),
                image["height"].get<unsigned>(), DpiText(image["dpi"]).c_str(), DpiText(image["effective_dpi"]).c_str(),
                image["action"].get<std::string>().c_str());
    if (image.contains("new_width")) {
        std::printf(" %ux%u", image["new_width"].get<unsigned>(), image["new_height"].get<unsigned>());
    }
    if (image["reason"].is_string()) {
        std::printf(" (%s)", image["reason"].get<std::string>().c_str());
    }
    std::printf("\n");
}

}  // namespace

// The options are bound by reference and filled during parsing, so they must outlive the parse.
// The app owns the returned command.
CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "inspect", "List the pages and images of a job package and what convert would do to each image");
    AddJobOptions(*command, options.job);
    command->add_flag("--json", options.json, "Write JSON instead of a table");
    return command;
}

// Needs both passes to succeed before it prints a report. A failed run returns the exit code from
// the JobFailure; the other failures return kExitFailure.
int RunInspect(const InspectOptions& options)
{
    std::vector<std::string> warnings;
    const auto keep = [&warnings](const std::string& message) { warnings.push_back(message); };

    std::string problem;
    InputPackage input;
    // A maximum of 0 means none was given, and the pipeline's own limit applies.
    const std::uint64_t largestInput =
        options.job.maxTotalBytes != 0 ? options.job.maxTotalBytes : pipeline::GetLimits().maxInflatedBytes;
    if (!input.Open(options.job.input, largestInput, problem)) {
        std::cerr << "quilvane: " << problem << "\n";
        return kExitFailure;
    }
    // The copy carries the path that is actually opened, while options.job.input remains the name
    // shown to the user.
    JobOptions job = options.job;
    job.input = input.Path();

    // The filter runs as convert would run it, but predicts every image instead of
    // converting it; what it writes goes to an unnamed scratch file and is thrown away.
    std::unique_ptr<qv::OutputFile> scratch = qv::OutputFile::OpenScratch(&problem);
    if (scratch == nullptr) {
        std::cerr << "quilvane: " << problem << "\n";
        return kExitFailure;
    }
    // Attach takes over the new object's reference without adding another.
    ComPtr<ReportAccount> account;
    account.Attach(new ReportAccount(AccountMode::Prediction));
    JobRequest request;
    request.target = scratch.get();
    request.inputName = options.job.input;
    request.use = OutputUse::Discard;
    request.quiet = true;
    request.account = static_cast<IConversionAccount*>(account.Get());
    request.warnings = keep;
    JobRunner runner(job);
    JobFailure failure;
    const bool ran = runner.Run(request, failure);
    scratch.reset();
    if (!ran) {
        std::cerr << "quilvane: " << failure.message << (failure.part.empty() ? "" : " (part " + failure.part + ")")
                  << "\n";
        return failure.exitCode;
    }
    // Both are references into the account, which therefore has to stay alive until the report is
    // printed.
    const nlohmann::json& predicted = account->Pages();
    const JobCounts& counts = account->Counts();

    // The job's structure, from the provider alone; the package's faults were told by the run.
    ComPtr<IXpsDocumentProvider> provider;
    qv::Status status = pipeline::OpenXpsProvider(
        job.input, [](const std::string&) {}, provider.put());
    if (!status.ok()) {
        std::cerr << "quilvane: " << input.Shown() << ": " << status.message << "\n";
        return kExitFailure;
    }
    nlohmann::json documents = nlohmann::json::array();
    nlohmann::json pages = nlohmann::json::array();
    // Stays null if the provider delivers no sequence part; the JSON then shows null and the table
    // leaves the line out.
    nlohmann::json sequence = nullptr;
    for (;;) {
        ComPtr<IUnknown> part;
        const HRESULT hr = provider->GetXpsPart(part.put());
        if (FAILED(hr)) {
            std::cerr << "quilvane: " << input.Shown() << ": cannot read the job: " << DescribeHresult(hr);
            const std::string reason = pipeline::LastErrorText(provider.Get());
            std::cerr << (reason.empty() ? "" : ": " + reason) << "\n";
            return kExitFailure;
        }
        // Success without a part marks the end of the job.
        if (!part) {
            break;
        }
        ComPtr<IFixedDocumentSequence> fixedSequence;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        // The interface a part answers to decides its kind. Parts that answer to none of the three
        // are passed over.
        if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, fixedSequence.put_void()))) {
            sequence = {{"part", PartName(part.Get())}, {"ticket", HasTicket(fixedSequence.Get())}};
        } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, document.put_void()))) {
            documents.push_back({{"index", documents.size() + 1},
                                 {"part", PartName(part.Get())},
                                 {"ticket", HasTicket(document.Get())}});
        } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void()))) {
            double width = 0;
            double height = 0;
            const bool sized = PageSize(page.Get(), width, height);
            // The document number is the count of documents seen so far, so it relies on a
            // document arriving before its pages. A third page that follows the second document
            // gets index 3 and document 2. A size that could not be read is stored as null.
            pages.push_back({{"index", pages.size() + 1},
                             {"document", documents.size()},
                             {"source", PartName(part.Get())},
                             {"width", sized ? nlohmann::json(width) : nlohmann::json(nullptr)},
                             {"height", sized ? nlohmann::json(height) : nlohmann::json(nullptr)},
                             {"ticket", HasTicket(page.Get())}});
        }
    }

    // Both lists follow the provider's page order.
    for (std::size_t i = 0; i < pages.size() && i < predicted.size(); ++i) {
        for (const char* key : {"action", "reason", "tag", "converters", "settings", "images"}) {
            pages[i][key] = predicted[i][key];
        }
    }

    for (const auto& warning : warnings) {
        std::fprintf(stderr, "quilvane: warning: %s\n", warning.c_str());
    }
    if (options.json) {
        nlohmann::json report = {{"tool", "quilvane"},     {"input", options.job.input}, {"output", nullptr},
                                 {"status", "ok"},         {"error", nullptr},           {"sequence", sequence},
                                 {"documents", documents}, {"warnings", warnings},       {"pages", pages}};
        // These counts come from the prediction: pages_converted is the number that would be
        // converted.
        report["job"] = {{"pages", counts.pages},
                         {"pages_converted", counts.pagesConverted},
                         {"images", counts.images},
                         {"images_converted", counts.imagesConverted},
                         {"cache_hits", counts.cacheHits}};
        std::cout << report.dump(2) << "\n";
        return kExitSuccess;
    }
    std::printf("%s\n", options.job.input.c_str());
    if (!sequence.is_null()) {
        std::printf("sequence %s%s\n", sequence["part"].get<std::string>().c_str(),
                    sequence["ticket"].get<bool>() ? "  [ticket]" : "");
    }
    for (const auto& document : documents) {
        std::printf("document %u %s%s\n", document["index"].get<unsigned>(),
                    document["part"].get<std::string>().c_str(), document["ticket"].get<bool>() ? "  [ticket]" : "");
        for (const auto& page : pages) {
            // Pages are kept in one flat list, so each document picks out its own by number.
            if (page["document"] != document["index"]) {
                continue;
            }
            std::printf("  page %u %s", page["index"].get<unsigned>(), page["source"].get<std::string>().c_str());
            if (page["width"].is_number()) {
                const double w = page["width"].get<double>();
                const double h = page["height"].get<double>();
                // XPS lengths are in units of 1/96 inch: 816 x 1056 prints as 8.50 x 11.00 in.
                std::printf("  %g x %g (%.2f x %.2f in)", w, h, w / 96, h / 96);
            }
            std::printf("%s  %s\n", page["ticket"].get<bool>() ? "  [ticket]" : "",
                        page.contains("action") ? page["action"].get<std::string>().c_str() : "");
            if (page.contains("images")) {
                for (const auto& image : page["images"]) {
                    PrintImageRow(image);
                }
            }
        }
    }
    return kExitSuccess;
}

}  // namespace quilvane::host
