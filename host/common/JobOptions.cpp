/*
 * Declares the options that describe a job and ties each one to a field of JobOptions. CLI11 fills
 * the fields during the parse, so the options object must outlive it. Size options pass through
 * SizeValue first, which rewrites a text such as "50M" into plain digits before CLI11 converts it.
 */
#include "common/JobOptions.h"

#include <cctype>
#include <cstdint>

namespace quilvane::host {

namespace {

// A size with an optional K, M or G (powers of `unit`): "10M" becomes "10485760" for bytes.
CLI::Validator SizeValue(std::uint64_t unit, const char* what)
{
    // The lambda may change text in place; an empty result means it was accepted, any other is the
    // error shown.
    return CLI::Validator(
        [unit, what](std::string& text) -> std::string {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
                ++digits;
            }
            // Whatever follows the digits is the suffix, so "10 M" fails because of the space.
            std::string suffix = text.substr(digits);
            for (char& c : suffix) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            static const char* const kSuffixes[] = {"", "K", "M", "G"};
            int power = -1;
            // K, KB and KiB mean the same in any case. The i > 0 test keeps a bare "B" out, so
            // "10B" is refused. The index found is also the power of unit.
            for (int i = 0; i < 4; ++i) {
                if (suffix == kSuffixes[i] || (i > 0 && (suffix == std::string(kSuffixes[i]) + "B" ||
                                                         suffix == std::string(kSuffixes[i]) + "IB"))) {
                    power = i;
                }
            }
            const std::string wanted =
                std::string("wants a number of ") + what + " with an optional K, M or G, not '" + text + "'";
            // Nineteen digits fit in 64 bits whatever they are, so stoull below cannot throw.
            if (digits == 0 || power < 0 || digits > 19) {
                return wanted;
            }
            std::uint64_t value = std::stoull(text.substr(0, digits));
            for (int i = 0; i < power; ++i) {
                // Checked before each multiplication, as unsigned overflow would wrap silently.
                // For bytes, 17179869184G is 2^64: it reaches 2^54 after two steps and is refused
                // at the third.
                if (value > UINT64_MAX / unit) {
                    return "'" + text + "' is too large";
                }
                value *= unit;
            }
            text = std::to_string(value);
            return {};
        },
        "");
}

}  // namespace

void AddJobOptions(CLI::App& command, JobOptions& options)
{
    command.add_option("IN", options.input, "The job package (XPS or OpenXPS; - for standard input)")
        ->required()
        ->type_name("FILE");
    command.add_option("--ticket", options.ticket, "The per-user print ticket (default: a minimal ticket)")
        ->type_name("FILE");
    // Without allow_extra_args(false) a list option would also take the words after its value, and
    // "--set A=B job.xps" would swallow the package name. Repeating the option adds more settings.
    command
        .add_option("--set", options.settings,
                    "FEATURE=OPTION written into the per-user ticket and every ticket of the job")
        ->allow_extra_args(false)
        ->type_name("FEATURE=OPTION");
    command.add_option("--pdl", options.pdl, "The device's page description language (VP_PDL)");
    // The flag records that the option was given, which the prefix text alone cannot tell.
    command.add_option("--oem-prefix", options.oemPrefix, "The driver's private namespace prefix (VP_OEMNsPrefix)")
        ->each([&options](const std::string&) { options.oemPrefixGiven = true; });
    command.add_option("--driver-property", options.driverProperties, "KEY=VALUE for the driver property bag")
        ->allow_extra_args(false)
        ->type_name("KEY=VALUE");
    command.add_option("--printer", options.printer, "The printer name (PrinterName)");
    command.add_option("--pipeline", options.pipeline, "A filter pipeline configuration file")->type_name("FILE");
    // Sizes take K, M and G: powers of 1024 for bytes, of 1000 for pixels.
    const CLI::Validator bytes = SizeValue(1024, "bytes");
    const CLI::Validator pixels = SizeValue(1000, "pixels");
    // transform keeps the rewritten digits; with check the field would still be converted from
    // "10M".
    command
        .add_option("--max-part-bytes", options.maxPartBytes, "Largest inflated part (K, M, G: 1024, 1024^2, 1024^3)")
        ->transform(bytes)
        ->type_name("SIZE");
    command.add_option("--max-total-bytes", options.maxTotalBytes, "Largest inflated total of a package")
        ->transform(bytes)
        ->type_name("SIZE");
    command.add_option("--max-markup-depth", options.maxMarkupDepth, "Deepest element nesting in markup");
    // Uses the decimal unit, so 2K here is 2000 pixels, where the byte options give 2048.
    command
        .add_option("--max-image-pixels", options.maxImagePixels,
                    "Largest image, in pixels (K, M, G: 1000, 1000^2, 1000^3)")
        ->transform(pixels)
        ->type_name("SIZE");
    command.add_option("--max-output-bytes", options.maxOutputBytes, "Largest output package")
        ->transform(bytes)
        ->type_name("SIZE");
}

}  // namespace quilvane::host
