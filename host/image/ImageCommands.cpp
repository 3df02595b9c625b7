#include "image/ImageCommands.h"

#include <filesystem>
#include <fstream>
#include <ostream>

#include "image/ImageTools.h"
#include "qv/wincodec.h"

namespace quilvane::host {

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNothingToDo = 3;

bool ReadInput(const std::string& path, ImageBytes& bytes)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Written beside the target and renamed, so a failed write leaves no partial file.
bool WriteOutput(const std::string& path, const ImageBytes& bytes)
{
    const std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

void AddInputOutput(CLI::App* command, std::string& input, std::string& output)
{
    command->add_option("IN", input, "Source image (PNG, JPEG, TIFF or JPEG XR)")->required();
    command->add_option("OUT", output, "Result, in the source's container")->required();
}

}  // namespace

ImageCommands::ImageCommands(CLI::App& app)
{
    m_group = app.add_subcommand("image", "Single-image tools on the raster engine");
    m_group->require_subcommand(1, 1);
    // Group options may also follow the tool: image reduce IN OUT --max-image-pixels N.
    m_group->fallthrough();
    m_group->add_option("--max-image-pixels", m_maxPixels,
                        "Largest image in pixels the decoders accept (default 1073741824)")
        ->check(CLI::PositiveNumber);

    m_reduce = m_group->add_subcommand("reduce", "Area-average an image down to a target resolution");
    AddInputOutput(m_reduce, m_input, m_output);
    m_reduce->add_option("--target-dpi", m_targetDpi, "Target resolution")->required()->check(CLI::Range(1u, 1000000u));
    m_reduce->add_option("--matrix", m_matrix, "Linear part of the transform M11,M12,M21,M22 (default identity)");

    m_smooth = m_group->add_subcommand("smooth", "Double an image at or below a resolution limit");
    AddInputOutput(m_smooth, m_input, m_output);
    m_smooth->add_option("--limit-dpi", m_limitDpi, "Resolution limit")->required()->check(CLI::Range(1u, 1000000u));
    m_smooth->add_option("--matrix", m_matrix, "Linear part of the transform M11,M12,M21,M22 (default identity)");

    m_scale = m_group->add_subcommand("scale", "Resample an image to a size with one of the bitmap scalers");
    AddInputOutput(m_scale, m_input, m_output);
    m_scale->add_option("--size", m_size, "Target size WxH, each side 1..32767")->required();
    m_scale->add_option("--method", m_method, "linear or nearest")
        ->required()
        ->check(CLI::IsMember({"linear", "nearest"}));

    m_analyse = m_group->add_subcommand("analyse", "Print the block-noise analysis of an image as JSON");
    m_analyse->add_option("IN", m_input, "Source image")->required();

    m_deblock = m_group->add_subcommand("deblock", "Remove compression block noise");
    AddInputOutput(m_deblock, m_input, m_output);
}

bool ImageCommands::Parsed() const
{
    return m_group->parsed();
}

int ImageCommands::Run(std::ostream& out, std::ostream& err) const
{
    const CLI::App* command = m_reduce->parsed()   ? m_reduce
                              : m_smooth->parsed() ? m_smooth
                              : m_scale->parsed()  ? m_scale
                              : m_analyse->parsed() ? m_analyse
                                                    : m_deblock;
    const std::string prefix = "quilvane image " + command->get_name() + ": ";
    LinearPart linear;
    if (!m_matrix.empty() && !ParseLinearPart(m_matrix, linear)) {
        err << prefix << "--matrix wants four numbers M11,M12,M21,M22, not \"" << m_matrix << "\"\n";
        return kUsageError;
    }
    unsigned width = 0;
    unsigned height = 0;
    if (command == m_scale && !ParseSize(m_size, width, height)) {
        err << prefix << "--size wants WxH with each side in 1..32767, not \"" << m_size << "\"\n";
        return kUsageError;
    }
    if (m_maxPixels != 0) {
        QvImagingLimits limits{};
        QvGetImagingLimits(&limits);
        limits.maxPixels = m_maxPixels;
        QvSetImagingLimits(&limits);
    }
    ImageBytes input;
    if (!ReadInput(m_input, input)) {
        err << prefix << "cannot read " << m_input << "\n";
        return kFailed;
    }

    ToolResult result;
    if (command == m_reduce) {
        result = ReduceImageBytes(input, m_targetDpi, linear);
    } else if (command == m_smooth) {
        result = SmoothImageBytes(input, m_limitDpi, linear);
    } else if (command == m_scale) {
        result = ScaleImageBytes(input, width, height, m_method == "linear" ? ScaleMethod::Linear : ScaleMethod::Nearest);
    } else if (command == m_analyse) {
        result = AnalyseImageBytes(input, m_input);
    } else {
        result = DeblockImageBytes(input);
    }

    switch (result.outcome.status) {
    case ConversionStatus::Converted:
        break;
    case ConversionStatus::NotNeeded:
    case ConversionStatus::Unsupported:
        err << prefix << m_input << ": " << result.outcome.reason << "; nothing written\n";
        return kNothingToDo;
    case ConversionStatus::Failed:
        err << prefix << m_input << ": " << result.outcome.reason << "\n";
        return kFailed;
    }
    if (command == m_analyse) {
        out << result.json;
        return 0;
    }
    if (!WriteOutput(m_output, result.output)) {
        err << prefix << "cannot write " << m_output << "\n";
        return kFailed;
    }
    return 0;
}

}  // namespace quilvane::host
