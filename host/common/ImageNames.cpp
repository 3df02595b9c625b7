/*
 * Maps imaging GUIDs to short fixed names by comparing values, with "other" for whatever is not
 * listed. The results are string literals, so callers neither free nor copy them.
 */
#include "common/ImageNames.h"

#include "qv/wincodec.h"

namespace quilvane::host {

// A container is known by its GUID, not by a file name, so a PNG stored under a .jpg name still
// reports "png".
const char* ContainerName(const GUID& container)
{
    if (container == GUID_ContainerFormatJpeg) return "jpeg";
    if (container == GUID_ContainerFormatPng) return "png";
    if (container == GUID_ContainerFormatTiff) return "tiff";
    if (container == GUID_ContainerFormatWmp) return "wdp";
    return "other";
}

const char* PixelFormatName(const GUID& format)
{
    // The table holds the addresses of the GUIDs, so they are not copied; a new format needs one
    // more row.
    static const struct {
        const GUID* format;
        // RGB and BGR tell the channel order, and a P before it means the colours are already
        // multiplied by alpha, so 32bppBGRA and 32bppPBGRA must stay separate rows.
        const char* name;
    } kNames[] = {{&GUID_WICPixelFormatBlackWhite, "BlackWhite"},
                  {&GUID_WICPixelFormat2bppGray, "2bppGray"},
                  {&GUID_WICPixelFormat4bppGray, "4bppGray"},
                  {&GUID_WICPixelFormat8bppGray, "8bppGray"},
                  {&GUID_WICPixelFormat16bppGray, "16bppGray"},
                  {&GUID_WICPixelFormat1bppIndexed, "1bppIndexed"},
                  {&GUID_WICPixelFormat2bppIndexed, "2bppIndexed"},
                  {&GUID_WICPixelFormat4bppIndexed, "4bppIndexed"},
                  {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed"},
                  {&GUID_WICPixelFormat24bppBGR, "24bppBGR"},
                  {&GUID_WICPixelFormat24bppRGB, "24bppRGB"},
                  {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA"},
                  {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA"},
                  {&GUID_WICPixelFormat48bppRGB, "48bppRGB"},
                  {&GUID_WICPixelFormat64bppRGBA, "64bppRGBA"},
                  {&GUID_WICPixelFormat32bppCMYK, "32bppCMYK"},
                  {&GUID_WICPixelFormat16bppGrayAlpha, "16bppGrayAlpha"},
                  {&GUID_WICPixelFormat32bppPRGBA, "32bppPRGBA"},
                  {&GUID_WICPixelFormat32bppPBGRA, "32bppPBGRA"},
                  {&GUID_WICPixelFormat64bppPRGBA, "64bppPRGBA"}};
    for (const auto& entry : kNames) {
        // Both sides are GUID values here; comparing the pointers would miss a caller's own copy.
        if (*entry.format == format) {
            return entry.name;
        }
    }
    return "other";
}

}  // namespace quilvane::host
