#include "common/JobOptions.h"

namespace quilvane::host {

void AddJobOptions(CLI::App& command, JobOptions& options)
{
    command.add_option("IN", options.input, "The job package (XPS or OpenXPS)")->required();
    command.add_option("--ticket", options.ticket, "The per-user print ticket (default: a minimal ticket)");
    command.add_option("--set", options.settings,
                       "FEATURE=OPTION written into the per-user ticket and every ticket of the job")
        ->allow_extra_args(false);
    command.add_option("--pdl", options.pdl, "The device's page description language (VP_PDL)");
    command.add_option("--oem-prefix", options.oemPrefix, "The driver's private namespace prefix (VP_OEMNsPrefix)")
        ->each([&options](const std::string&) { options.oemPrefixGiven = true; });
    command.add_option("--driver-property", options.driverProperties, "KEY=VALUE for the driver property bag")
        ->allow_extra_args(false);
    command.add_option("--printer", options.printer, "The printer name (PrinterName)");
    command.add_option("--pipeline", options.pipeline, "A filter pipeline configuration file");
    // Sizes take K, M and G: powers of 1024 for bytes, of 1000 for pixels.
    const CLI::AsSizeValue bytes(false);
    const CLI::AsSizeValue pixels(true);
    command.add_option("--max-part-bytes", options.maxPartBytes, "Largest inflated part (K, M, G: 1024, 1024^2, 1024^3)")
        ->transform(bytes);
    command.add_option("--max-total-bytes", options.maxTotalBytes, "Largest inflated total of a package")
        ->transform(bytes);
    command.add_option("--max-markup-depth", options.maxMarkupDepth, "Deepest element nesting in markup");
    command.add_option("--max-image-pixels", options.maxImagePixels, "Largest image, in pixels (K, M, G: 1000, 1000^2, 1000^3)")
        ->transform(pixels);
    command.add_option("--max-output-bytes", options.maxOutputBytes, "Largest output package")->transform(bytes);
}

}  // namespace quilvane::host
