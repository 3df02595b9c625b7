#include "common/HostText.h"

#include <cstdio>

#include "exception/HresultError.h"

namespace quilvane::host {

std::string HexHresult(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

std::string DescribeHresult(HRESULT hr)
{
    std::string text = base::exception::GetSystemErrorText(hr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return HexHresult(hr) + " (" + text + ")";
}

}  // namespace quilvane::host
