#include "common/JobOptions.h"

namespace quilvane::host {

void AddJobOptions(CLI::App& command, JobOptions& options)
{
    command.add_option("IN", options.input, "The job package (XPS or OpenXPS)")->required();
    command.add_option("--ticket", options.ticket, "The per-user print ticket (default: a minimal ticket)");
    command.add_option("--set", options.settings,
                       "FEATURE=OPTION written into the per-user ticket and every ticket of the job");
    command.add_option("--pdl", options.pdl, "The device's page description language (VP_PDL)");
    command.add_option("--oem-prefix", options.oemPrefix, "The driver's private namespace prefix (VP_OEMNsPrefix)")
        ->each([&options](const std::string&) { options.oemPrefixGiven = true; });
    command.add_option("--driver-property", options.driverProperties, "KEY=VALUE for the driver property bag");
    command.add_option("--printer", options.printer, "The printer name (PrinterName)");
    command.add_option("--pipeline", options.pipeline, "A filter pipeline configuration file");
    command.add_option("--max-part-bytes", options.maxPartBytes, "Largest inflated part");
    command.add_option("--max-total-bytes", options.maxTotalBytes, "Largest inflated total of a package");
    command.add_option("--max-markup-depth", options.maxMarkupDepth, "Deepest element nesting in markup");
    command.add_option("--max-image-pixels", options.maxImagePixels, "Largest image, in pixels");
    command.add_option("--max-output-bytes", options.maxOutputBytes, "Largest output package");
}

}  // namespace quilvane::host
