// The filter pipeline configuration of a version-4 driver ("*-pipelineconfig.xml").
#include <fstream>
#include <sstream>

#include "MarkupReader.h"
#include "PipelineText.h"
#include "qv/pipelinehost.h"

namespace qv::pipeline {
namespace {

constexpr HRESULT kBadConfig = QvHresult(0x8007000Du);  // the data is invalid
// In bytes, 1048576. A file of exactly this size is still accepted.
constexpr std::size_t kLargestConfig = 1 << 20;

// ReadPipelineConfig puts the path in front of this text, so a full message names the file first.
Status Bad(std::string text) { return {kBadConfig, "pipeline configuration: " + std::move(text)}; }

bool ParseGuid(const std::string& text, GUID* guid)
{
    std::wstring wide = WideFromUtf8(text);
    return SUCCEEDED(CLSIDFromString(wide.c_str(), guid));
}

// A missing attribute and an empty one both give "", so a caller that refuses the empty string
// refuses both. The first match wins and case matters.
std::string Attribute(const std::vector<MarkupAttribute>& attributes, const char* name)
{
    for (const auto& attribute : attributes) {
        if (attribute.name == name) {
            return attribute.value;
        }
    }
    return {};
}

}  // namespace

// Goes through the elements once in document order, matching local names, and checks the result as
// a whole at the end. The configuration is reset first; after a failure it may hold what was read
// up to that point.
Status ParsePipelineConfig(std::string_view xml, PipelineConfig* config)
{
    if (config == nullptr) {
        return {E_POINTER, "no place for the configuration"};
    }
    *config = PipelineConfig{};
    MemorySource source(xml);
    MarkupReader reader(source, 16);
    bool filtersSeen = false;
    // Points into config->filters, whose elements may move when it grows, so it is set anew after
    // every push_back.
    PipelineFilter* current = nullptr;
    while (reader.NextElement()) {
        std::string name = reader.LocalName();
        auto attributes = reader.Attributes();
        if (name == "Filters") {
            filtersSeen = true;
        } else if (name == "Filter") {
            PipelineFilter filter;
            filter.dll = Attribute(attributes, "dll");
            filter.name = Attribute(attributes, "name");
            // A path separator is refused, so "sub/Filter.dll" cannot name a module in another
            // folder.
            if (filter.dll.empty() || filter.dll.find_first_of("/\\") != std::string::npos) {
                return Bad("filter \"" + filter.name + "\" has no plain dll name");
            }
            // "Filter.dll" names the module Filter.so.
            if (auto dot = filter.dll.rfind('.'); dot != std::string::npos && dot > 0) {
                // Cuts at the last dot: "A.B.dll" becomes "A.B". A name whose only dot comes
                // first, such as ".dll", is left whole.
                filter.dll.resize(dot);
            }
            if (!ParseGuid(Attribute(attributes, "clsid"), &filter.clsid)) {
                return Bad("filter \"" + filter.name + "\" has no valid clsid");
            }
            config->filters.push_back(std::move(filter));
            current = &config->filters.back();
        } else if ((name == "Input" || name == "Output") && current != nullptr) {
            // The identifier belongs to the filter named last; an Input or Output before the first
            // Filter is passed over by the condition above.
            IID* iid = name == "Input" ? &current->input : &current->output;
            if (!ParseGuid(Attribute(attributes, "guid"), iid)) {
                return Bad("filter \"" + current->name + "\" has an " + name + " without a valid guid");
            }
        } else if (name == "Interleaving") {
            config->interleaving = Attribute(attributes, "mode");
            // An Interleaving element without a mode fails here too, since its empty value is
            // neither name. Without the element, the default of PipelineConfig stays.
            if (config->interleaving != "ResourcesFirst" && config->interleaving != "MarkupFirst") {
                return Bad("unknown interleaving mode \"" + config->interleaving + "\"");
            }
        } else if (name == "FilterServiceProvider") {
            config->filterServiceProvider = Attribute(attributes, "dll");
        } else if (name == "OptionalFilterServiceProvider") {
            config->optionalFilterServiceProvider = Attribute(attributes, "dll");
        } else if (name == "Archive") {
            config->archive = Attribute(attributes, "enabled") == "true";
        }
    }
    // NextElement returns false at the end and on broken markup alike, so this comes before the
    // checks on the filters. Otherwise a file broken before its first Filter would be reported as
    // naming none.
    if (reader.Failed()) {
        return Bad(reader.Error());
    }
    if (!filtersSeen || config->filters.empty()) {
        return Bad("no filter is named");
    }
    // FIXME: chains of several filters need a stream between each pair; one filter for now.
    if (config->filters.size() > 1) {
        return Bad(std::to_string(config->filters.size()) +
                   " filters are named; only a pipeline of one filter is supported");
    }
    // The checks above leave exactly one filter, so front() has an element to return.
    const PipelineFilter& filter = config->filters.front();
    if (filter.input != IID_IXpsDocumentProvider || filter.output != IID_IXpsDocumentConsumer) {
        return Bad("filter \"" + filter.name +
                   "\" must read from the XPS document provider and write to the XPS document consumer");
    }
    return {};
}

Status ReadPipelineConfig(const std::string& path, PipelineConfig* config)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot open the pipeline configuration " + path};
    }
    // The one extra byte tells a file at the limit from a larger one: 1048577 bytes read means too
    // large, without reading the rest.
    std::string text(kLargestConfig + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file makes the read stop early, which is expected; gcount gives the bytes that
    // arrived, and the padding zeros are cut off before parsing.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestConfig) {
        return Bad(path + " is larger than 1 MB");
    }
    Status status = ParsePipelineConfig(text, config);
    if (!status.ok()) {
        status.message = path + ": " + status.message;
    }
    return status;
}

}  // namespace qv::pipeline
