/*
 * Registers the image tools on the command line and runs the one that was parsed. The parser
 * writes option values into the members, which NamedFiles and Run read afterwards, so the object
 * has to stay in place until the parse is over. Run checks the text options, reads the whole input
 * into memory, calls the matching tool on the bytes, and opens the output only once there is a
 * result that fits its name. The tools share the members for input, output and matrix, which works
 * because one run takes exactly one tool.
 */
#include "image/ImageCommands.h"

#include <cctype>
#include <memory>
#include <ostream>

#include "common/HostText.h"
#include "common/StopSignals.h"
#include "image/ImageTools.h"
#include "qv/outputfile.h"
#include "qv/pipelinehost.h"
#include "qv/wincodec.h"

namespace quilvane::host {

namespace {

// The container an output name's extension names (GUID_NULL for none we know).
GUID ContainerOfName(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot in a directory name is no extension: "out.d/page" gives GUID_NULL, which leaves the
    // choice of name unchecked in Run.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return GUID_NULL;
    }
    std::string extension = path.substr(dot + 1);
    // Lower case first, so "SCAN.TIF" matches as well.
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const struct {
        const char* extension;
        const GUID* container;
    } kNames[] = {{"png", &GUID_ContainerFormatPng},   {"jpg", &GUID_ContainerFormatJpeg},
                  {"jpeg", &GUID_ContainerFormatJpeg}, {"jpe", &GUID_ContainerFormatJpeg},
                  {"jfif", &GUID_ContainerFormatJpeg}, {"tif", &GUID_ContainerFormatTiff},
                  {"tiff", &GUID_ContainerFormatTiff}, {"wdp", &GUID_ContainerFormatWmp},
                  {"jxr", &GUID_ContainerFormatWmp},   {"hdp", &GUID_ContainerFormatWmp}};
    for (const auto& name : kNames) {
        if (extension == name.extension) {
            return *name.container;
        }
    }
    return GUID_NULL;
}

const char* ContainerName(const GUID& container)
{
    if (container == GUID_ContainerFormatPng) return "PNG";
    if (container == GUID_ContainerFormatJpeg) return "JPEG";
    if (container == GUID_ContainerFormatTiff) return "TIFF";
    if (container == GUID_ContainerFormatWmp) return "JPEG XR";
    return "another format";
}

// The parser keeps references to both strings and fills them during the parse, so they must
// outlive it.
void AddInputOutput(CLI::App* command, std::string& input, std::string& output)
{
    command->add_option("IN", input, "Source image (PNG, JPEG, TIFF or JPEG XR)")->required();
    command->add_option("OUT", output, "Result, in the source's container")->required();
}

}  // namespace

ImageCommands::ImageCommands(CLI::App& app)
{
    m_group = app.add_subcommand("image", "Single-image tools on the raster engine");
    // Exactly one tool, neither none nor two; Run relies on this when it picks the command.
    m_group->require_subcommand(1, 1);
    // Group options may also follow the tool: image reduce IN OUT --max-image-pixels N.
    m_group->fallthrough();
    // The check refuses 0, which leaves 0 in m_maxPixels to mean that the option was not given.
    m_group
        ->add_option("--max-image-pixels", m_maxPixels,
                     "Largest image in pixels the decoders accept (default 1073741824)")
        ->check(CLI::PositiveNumber);

    m_reduce = m_group->add_subcommand("reduce", "Area-average an image down to a target resolution");
    AddInputOutput(m_reduce, m_input, m_output);
    // The range keeps a resolution of 0 from reaching the tool.
    m_reduce->add_option("--target-dpi", m_targetDpi, "Target resolution")->required()->check(CLI::Range(1u, 1000000u));
    m_reduce->add_option("--matrix", m_matrix, "Linear part of the transform M11,M12,M21,M22 (default identity)");

    m_smooth = m_group->add_subcommand("smooth", "Double an image at or below a resolution limit");
    AddInputOutput(m_smooth, m_input, m_output);
    m_smooth->add_option("--limit-dpi", m_limitDpi, "Resolution limit")->required()->check(CLI::Range(1u, 1000000u));
    m_smooth->add_option("--matrix", m_matrix, "Linear part of the transform M11,M12,M21,M22 (default identity)");

    m_scale = m_group->add_subcommand("scale", "Resample an image to a size with one of the bitmap scalers");
    AddInputOutput(m_scale, m_input, m_output);
    // Kept as text here; Run splits it and checks the sides with ParseSize.
    m_scale->add_option("--size", m_size, "Target size WxH, each side 1..32767")->required();
    m_scale->add_option("--method", m_method, "linear or nearest")
        ->required()
        ->check(CLI::IsMember({"linear", "nearest"}));

    // This tool has no OUT argument, since its result is printed.
    m_analyse = m_group->add_subcommand("analyse", "Print the block-noise analysis of an image as JSON");
    m_analyse->add_option("IN", m_input, "Source image")->required();

    m_deblock = m_group->add_subcommand("deblock", "Remove compression block noise");
    AddInputOutput(m_deblock, m_input, m_output);
}

bool ImageCommands::Parsed() const { return m_group->parsed(); }

void ImageCommands::NamedFiles(std::vector<NamedFile>& inputs, std::vector<NamedFile>& outputs) const
{
    // Both lists are replaced, not added to, so what the caller had in them is gone.
    inputs = {{"IN", m_input}};
    outputs.clear();
    if (!m_analyse->parsed()) {
        outputs.push_back({"OUT", m_output});
    }
}

int ImageCommands::Run(std::ostream& out, std::ostream& err) const
{
    // Call only when Parsed() is true: deblock is what remains when none of the others was parsed.
    const CLI::App* command = m_reduce->parsed()    ? m_reduce
                              : m_smooth->parsed()  ? m_smooth
                              : m_scale->parsed()   ? m_scale
                              : m_analyse->parsed() ? m_analyse
                                                    : m_deblock;
    const std::string prefix = "quilvane: image " + command->get_name() + ": ";
    LinearPart linear;
    // An empty text means the option was not given and leaves the default of LinearPart in place.
    if (!m_matrix.empty() && !ParseLinearPart(m_matrix, linear)) {
        err << prefix << "--matrix wants four numbers M11,M12,M21,M22, not \"" << m_matrix << "\"\n";
        return kExitUsage;
    }
    unsigned width = 0;
    unsigned height = 0;
    // For the other tools width and height stay 0 and are not used.
    if (command == m_scale && !ParseSize(m_size, width, height)) {
        err << prefix << "--size wants WxH with each side in 1..32767, not \"" << m_size << "\"\n";
        return kExitUsage;
    }
    if (m_maxPixels != 0) {
        // The current limits are read first so that only the pixel count changes. This has to come
        // before the tools run, because they decode the image.
        QvImagingLimits limits{};
        QvGetImagingLimits(&limits);
        limits.maxPixels = m_maxPixels;
        QvSetImagingLimits(&limits);
    }
    // Images come from parts in a job: the largest part is the largest image file.
    std::string bytes;
    std::string problem;
    // The limit bounds the memory that one input file can take, as the whole file is held at once.
    if (!ReadBoundedFile(m_input, qv::pipeline::GetLimits().maxPartBytes, "an image (--max-part-bytes)", bytes,
                         problem)) {
        err << prefix << problem << "\n";
        return kExitFailure;
    }
    const ImageBytes input(bytes.begin(), bytes.end());
    bytes = std::string();

    ToolResult result;
    if (command == m_reduce) {
        result = ReduceImageBytes(input, m_targetDpi, linear);
    } else if (command == m_smooth) {
        result = SmoothImageBytes(input, m_limitDpi, linear);
    } else if (command == m_scale) {
        // The parser let only "linear" and "nearest" through, so whatever is not linear is
        // nearest.
        result =
            ScaleImageBytes(input, width, height, m_method == "linear" ? ScaleMethod::Linear : ScaleMethod::Nearest);
    } else if (command == m_analyse) {
        result = AnalyseImageBytes(input, m_input);
    } else {
        result = DeblockImageBytes(input);
    }

    // No output has been opened yet, so in all these cases an existing file at OUT keeps its
    // content. An image that needs no change and one that is not supported share an exit status of
    // their own, so a script can tell them from a failure.
    switch (result.outcome.status) {
    case ConversionStatus::Converted: break;
    case ConversionStatus::NotNeeded:
    case ConversionStatus::Unsupported:
        err << prefix << m_input << ": " << result.outcome.reason << "; nothing written\n";
        return kExitNothingToDo;
    case ConversionStatus::Failed:
        err << prefix << m_input << ": " << result.outcome.reason << "\n";
        return kExitFailure;
    }
    // Ends here because there is no output file to name, check or commit.
    if (command == m_analyse) {
        out << result.json;
        return kExitSuccess;
    }
    // A PNG source with OUT "page.jpg" is refused, since the result would be a PNG under a JPEG
    // name. With "page.out" the extension says nothing and the file is written. The check comes
    // before the output is opened, so a refusal leaves no trace.
    const GUID named = ContainerOfName(m_output);
    const GUID made = result.outcome.image.containerFormat;
    if (named != GUID_NULL && made != GUID_NULL && named != made) {
        err << prefix << m_output << " names a " << ContainerName(named) << " file, but the result is "
            << ContainerName(made) << " like its source; nothing written\n";
        return kExitUsage;
    }
    std::unique_ptr<qv::OutputFile> output = qv::OutputFile::Open(m_output, &problem);
    // The test for null comes first, so a failed open skips the write, and problem then holds the
    // reason from whichever step failed.
    const bool written = output != nullptr && output->Write(result.output.data(), result.output.size(), &problem);
    const StopSignals hold;  // a stop signal now would only cut the commit short
    // The commit is tried only after a complete write, so a partial result is not committed under
    // the output name.
    if (!written || !output->Commit(&problem)) {
        err << prefix << problem << "\n";
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace quilvane::host
