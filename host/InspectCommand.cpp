/*
 * Opens the job package through the pipeline's document provider, which hands out parts one at a
 * time until it gives a null part. The parts are gathered into JSON values first and printed
 * afterwards, as one report or as an indented table, so a read failure halfway leaves standard
 * output empty. A page belongs to the last document seen before it. Page sizes come from the
 * markup itself, read through a small bridge between the part's stream and libxml2.
 */
#include "InspectCommand.h"

#include <libxml/xmlreader.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "HostText.h"
#include "qv/atl.h"
#include "qv/comptr.h"
#include "qv/pipelinehost.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

namespace {

namespace pipeline = qv::pipeline;

// Empty when the part has no IPartBase, the call fails or the name is null, so a nameless part is
// still listed.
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

// A template so that one body serves the sequence, documents and pages. A call that succeeds but
// yields no ticket counts as having none.
template <class Part>
bool HasTicket(Part* part)
{
    ComPtr<IPartPrintTicket> ticket;
    return SUCCEEDED(part->GetPrintTicket(ticket.put())) && ticket;
}

// The read callback for libxml2: -1 reports an error, zero bytes ends the input, and a positive
// result is the count placed in buffer.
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

// The reader calls this when it is freed, but the stream belongs to the ComPtr in PageSize, so
// there is nothing to release here.
int CloseNothing(void*) { return 0; }

// The page's Width and Height from its root element; the rest of the page is not read.
bool PageSize(IFixedPage* page, double& width, double& height)
{
    ComPtr<IPrintReadStream> stream;
    if (FAILED(page->GetStream(stream.put()))) {
        return false;
    }
    xmlTextReaderPtr reader =
        xmlReaderForIO(ReadFromStream, CloseNothing, stream.Get(), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader == nullptr) {
        return false;
    }
    bool found = false;
    // Skips comments and other nodes ahead of the root; the first element ends the loop whether or
    // not it carries a size.
    while (xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
            continue;
        }
        xmlChar* w = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("Width"));
        xmlChar* h = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("Height"));
        if (w != nullptr && h != nullptr) {
            // Both must parse. A bad Height leaves width already changed, so the caller may use
            // the two numbers only when this returns true.
            found = std::sscanf(reinterpret_cast<const char*>(w), "%lf", &width) == 1 &&
                    std::sscanf(reinterpret_cast<const char*>(h), "%lf", &height) == 1;
        }
        // The attribute strings are copies owned here; xmlFree accepts null, so a missing one
        // needs no check.
        xmlFree(w);
        xmlFree(h);
        break;
    }
    xmlFreeTextReader(reader);
    return found;
}

}  // namespace

// CLI11 keeps references to the fields of options, so that object must outlive the parse.
CLI::App* AddInspectCommand(CLI::App& app, InspectOptions& options)
{
    CLI::App* command = app.add_subcommand("inspect", "List the documents and pages of a job package");
    command->add_option("IN", options.input, "The job package (XPS or OpenXPS)")->required();
    command->add_flag("--json", options.json, "Write JSON instead of a table");
    return command;
}

int RunInspect(const InspectOptions& options)
{
    std::vector<std::string> warnings;
    ComPtr<IXpsDocumentProvider> provider;
    pipeline::Status status = pipeline::OpenXpsProvider(
        options.input, [&warnings](const std::string& message) { warnings.push_back(message); }, provider.put());
    if (!status.ok()) {
        std::cerr << "quilvane: " << status.message << "\n";
        return kExitFailure;
    }
    nlohmann::json documents = nlohmann::json::array();
    nlohmann::json pages = nlohmann::json::array();
    nlohmann::json sequence = nullptr;
    for (;;) {
        ComPtr<IUnknown> part;
        const HRESULT hr = provider->GetXpsPart(part.put());
        if (FAILED(hr)) {
            std::cerr << "quilvane: cannot read the job: " << DescribeHresult(hr);
            const std::string reason = pipeline::LastErrorText(provider.Get());
            std::cerr << (reason.empty() ? "" : ": " + reason) << "\n";
            return kExitFailure;
        }
        // A null part with a success code is the normal end of the job.
        if (!part) {
            break;
        }
        ComPtr<IFixedDocumentSequence> fixedSequence;
        ComPtr<IFixedDocument> document;
        ComPtr<IFixedPage> page;
        // A part of another kind matches none of the three interfaces and is passed over.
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
            // The document count so far is the page's document number: after two documents, a page
            // gets 2. An unreadable size becomes null, not 0.
            pages.push_back({{"index", pages.size() + 1},
                             {"document", documents.size()},
                             {"source", PartName(part.Get())},
                             {"width", sized ? nlohmann::json(width) : nlohmann::json(nullptr)},
                             {"height", sized ? nlohmann::json(height) : nlohmann::json(nullptr)},
                             {"ticket", HasTicket(page.Get())}});
        }
    }

    if (options.json) {
        nlohmann::json report = {{"tool", "quilvane"},  {"input", options.input}, {"output", nullptr},
                                 {"status", "ok"},      {"error", nullptr},       {"sequence", sequence},
                                 {"documents", documents}, {"warnings", warnings},  {"pages", pages}};
        std::cout << report.dump(2) << "\n";
        return kExitSuccess;
    }
    std::printf("%s\n", options.input.c_str());
    if (!sequence.is_null()) {
        std::printf("sequence %s%s\n", sequence["part"].get<std::string>().c_str(),
                    sequence["ticket"].get<bool>() ? "  [ticket]" : "");
    }
    for (const auto& document : documents) {
        std::printf("document %u %s%s\n", document["index"].get<unsigned>(),
                    document["part"].get<std::string>().c_str(), document["ticket"].get<bool>() ? "  [ticket]" : "");
        for (const auto& page : pages) {
            if (page["document"] != document["index"]) {
                continue;
            }
            std::printf("  page %u %s", page["index"].get<unsigned>(), page["source"].get<std::string>().c_str());
            // Width and height are null together, so testing one is enough.
            if (page["width"].is_number()) {
                const double w = page["width"].get<double>();
                const double h = page["height"].get<double>();
                // XPS units are 1/96 inch: 816 x 1056 shows as 8.50 x 11.00 in.
                std::printf("  %g x %g (%.2f x %.2f in)", w, h, w / 96, h / 96);
            }
            std::printf("%s\n", page["ticket"].get<bool>() ? "  [ticket]" : "");
        }
    }
    // In JSON mode the warnings are part of the report; here they go to standard error, apart from
    // the table.
    for (const auto& warning : warnings) {
        std::fprintf(stderr, "quilvane: warning: %s\n", warning.c_str());
    }
    return kExitSuccess;
}

}  // namespace quilvane::host
