// How a host plays the print filter pipeline manager: it opens a job package as the
// document provider, creates the document consumer for the output path, builds the property
// bags, the inter-filter communicator and the manager control, and reads the pipeline
// configuration. The module never sees this header: it speaks only the COM interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv/filterpipeline.h"
#include "qv/outputfile.h"
#include "qv/result.h"
#include "qv/xpsparts.h"

namespace qv::pipeline {

// What a job may cost. Packages past these fail with a reason; the host sets them from its
// options before opening a package (a package keeps the limits it was opened with).
struct Limits {
    std::uint64_t maxPartBytes = std::uint64_t{2} << 30;      // one part, inflated
    std::uint64_t maxInflatedBytes = std::uint64_t{16} << 30;  // all parts of a package, inflated
    std::uint32_t maxMarkupDepth = 256;                       // element nesting in package markup
    std::uint64_t maxImagePixels = std::uint64_t{1} << 28;     // width x height of one image
    std::uint64_t maxOutputBytes = std::uint64_t{16} << 30;    // all a job's consumer spools (new parts)
};
QV_API Limits GetLimits();
// E_INVALIDARG when a limit is zero.
QV_API HRESULT SetLimits(const Limits& limits);

// Faults inside the content (a relationship to a missing part, an unknown relationship
// type, markup that does not parse) do not fail the job; they are told here.
using WarningSink = std::function<void(const std::string& message)>;

// Opens an XPS package (MS XPS or OpenXPS) read-only. Faults of the container fail here.
QV_API Status OpenXpsProvider(const std::string& path, const WarningSink& warnings, IXpsDocumentProvider** provider);

// Rewrites the print tickets of the job as the provider hands them out (the host's --set):
// ticket bytes in, edited bytes out, or false with a reason, which keeps the ticket as it is
// and is told as a warning. The input package is never changed.
using TicketEditor = std::function<bool(const std::string& ticket, std::string& edited, std::string& problem)>;
QV_API HRESULT SetTicketEditor(IXpsDocumentProvider* provider, TicketEditor editor);

// Creates the consumer that writes the output package. The source provider (may be null)
// tells which page was handed out last, so relative names of new parts and the page list
// follow it. The output path must differ from the input and its folder must be writable.
QV_API Status CreateXpsConsumer(const std::string& outputPath, IXpsDocumentProvider* source,
                                const WarningSink& warnings, IXpsDocumentConsumer** consumer);
// The same, writing into an output file the caller opened (it must outlive the consumer).
// Keep then completes the package in the output's scratch and the caller commits it, so the
// package can appear together with other outputs; Discard discards the output.
QV_API Status CreateXpsConsumer(qv::OutputFile* output, IXpsDocumentProvider* source, const WarningSink& warnings,
                                IXpsDocumentConsumer** consumer);

enum class OutputDisposition { Keep, Discard };
// After CloseSender: Keep completes the package and makes it appear under the target's name
// (atomically for a regular file, in place for a stream); Discard leaves no file. Either may
// be called once.
QV_API Status FinishXpsConsumer(IXpsDocumentConsumer* consumer, OutputDisposition disposition);

// The one-line reason of the last failure of a provider or consumer made here ("" if none).
QV_API std::string LastErrorText(IUnknown* providerOrConsumer);

// The property bag the pipeline manager hands to filters, and what goes in it.
struct PipelineProperties {
    std::wstring printerName;
    std::string perUserTicket;                           // the per-user print ticket, as bytes
    std::map<std::wstring, std::wstring> driverStrings;  // the driver property bag
    void* userToken = nullptr;                           // the user's security token handle
};
QV_API HRESULT CreatePipelinePropertyBag(const PipelineProperties& properties, IPrintPipelinePropertyBag** bag);
QV_API HRESULT CreatePrinterPropertyBag(const std::map<std::wstring, std::wstring>& strings,
                                        IPrinterPropertyBag** bag);
QV_API HRESULT CreatePrintReadStreamFactory(std::string bytes, IPrintReadStreamFactory** factory);

QV_API HRESULT CreateInterFilterCommunicator(IUnknown* reader, IUnknown* writer,
                                             IInterFilterCommunicator** communicator);

// What the filter told the manager control.
struct ManagerControlState {
    unsigned shutdownRequests = 0;
    HRESULT firstShutdownReason = S_OK;
    bool filterFinished = false;
};
QV_API HRESULT CreatePipelineManagerControl(IPrintPipelineManagerControl** control);
// Zero state for an object this layer did not make.
QV_API ManagerControlState QueryManagerControl(IPrintPipelineManagerControl* control);

// One filter of a pipeline configuration file.
struct PipelineFilter {
    std::string dll;   // module base name ("Filter" loads Filter.so)
    CLSID clsid = GUID_NULL;
    std::string name;
    IID input = GUID_NULL;   // IID_IXpsDocumentProvider, IID_IPrintReadStream, ...
    IID output = GUID_NULL;  // IID_IXpsDocumentConsumer, IID_IPrintWriteStream, ...
};
struct PipelineConfig {
    std::vector<PipelineFilter> filters;  // in pipeline order
    std::string interleaving;             // "ResourcesFirst", "MarkupFirst" or empty
    std::string filterServiceProvider;
    std::string optionalFilterServiceProvider;
    bool archive = false;
};
// Reads a "*-pipelineconfig.xml" file. Chains of more than one filter are refused for now, as
// are filters whose input is not the document provider or output not the document consumer.
QV_API Status ReadPipelineConfig(const std::string& path, PipelineConfig* config);
QV_API Status ParsePipelineConfig(std::string_view xml, PipelineConfig* config);

}  // namespace qv::pipeline
