/*
 * Turns result codes and platform messages into one-line texts for the user, adding the command
 * line option to raise where a limit was the cause.
 */
#include "common/HostText.h"

#include "exception/HresultError.h"
#include "qv/wincodec.h"

namespace quilvane::host {

std::string DescribeHresult(HRESULT hr)
{
    std::string text = base::exception::GetSystemErrorText(hr);
    // System texts can end in CR LF, so both characters are stripped; the empty check comes first
    // because back() needs a character.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return base::exception::HresultText(hr) + " (" + text + ")";
}

std::string DecodeFailureText(HRESULT hr)
{
    if (hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE) {
        // The limit is asked for at the time of failure, so the message shows the value in force.
        QvImagingLimits limits{};
        QvGetImagingLimits(&limits);
        return "the image is larger than the limit of " + std::to_string(limits.maxPixels) +
               " pixels (--max-image-pixels)";
    }
    return "cannot decode the image (" + base::exception::HresultText(hr) + ")";
}

std::string NameLimitOption(const std::string& reason)
{
    // The platform's words for its limits, and the options that set them.
    static const struct {
        const char* words;
        const char* option;
    } kLimits[] = {{"output is past the limit", "--max-output-bytes"},
                   {"than the part limit", "--max-part-bytes"},
                   {"inflates past the limit", "--max-total-bytes"}};
    // Matches on the platform's wording, so a changed phrase loses the hint but keeps the reason.
    // The first match wins.
    for (const auto& limit : kLimits) {
        if (reason.find(limit.words) != std::string::npos) {
            return reason + " (" + limit.option + ")";
        }
    }
    return reason;
}

}  // namespace quilvane::host
