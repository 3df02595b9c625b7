// Error trap and quality estimate shared by the JPEG decoder and encoder.
#include <climits>
#include <cstdlib>

#include "JpegCommon.h"

namespace qv::wic {

namespace {

[[noreturn]] void JumpOnError(j_common_ptr common)
{
    auto* trap = reinterpret_cast<JpegErrorTrap*>(common->err);
    common->err->format_message(common, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings must not reach standard error. Most are harmless (stray bytes before a marker);
// data that ends early is remembered.
void KeepQuiet(j_common_ptr common, int level)
{
    if (level < 0) {
        auto* trap = reinterpret_cast<JpegErrorTrap*>(common->err);
        const int code = common->err->msg_code;
        if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) {
            trap->dataMissing = true;
        }
    }
}

// The luminance table of the JPEG standard's example, in natural order; encoders scale it
// by the IJG rule, so the source's quality is the scale that lands nearest its table.
constexpr unsigned kStandardLuminance[DCTSIZE2] = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99,
};

}  // namespace

jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap& trap) noexcept
{
    jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
    manager->error_exit = JumpOnError;
    manager->emit_message = KeepQuiet;
    trap.message[0] = '\0';
    trap.dataMissing = false;
    return manager;
}

int EstimateJpegQuality(const JQUANT_TBL* luminance) noexcept
{
    if (luminance == nullptr) {
        return 0;
    }
    int best = 0;
    long bestError = LONG_MAX;
    for (int quality = 1; quality <= 100; ++quality) {
        const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        long error = 0;
        for (int i = 0; i < DCTSIZE2; ++i) {
            long value = (static_cast<long>(kStandardLuminance[i]) * scale + 50) / 100;
            value = value < 1 ? 1 : (value > 255 ? 255 : value);
            error += std::labs(value - static_cast<long>(luminance->quantval[i]));
        }
        // On a tie the higher quality wins: it never makes the output worse.
        if (error <= bestError) {
            bestError = error;
            best = quality;
        }
    }
    return best;
}

}  // namespace qv::wic
