// The four image container formats the converters read and write, with the extension and
// content type a new image part of each format gets.
#pragma once

#include <string>

#include "qv/guid.h"

#if __has_include("qv/wincodec.h")
#include "qv/wincodec.h"
#else
// FIXME: the imaging component's header defines these; until it lands they are ours here.
inline constexpr GUID GUID_ContainerFormatPng = {0x51a1f00a, 0x7c3e, 0x4b10, {0x9a, 0x0a, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID GUID_ContainerFormatJpeg = {0x51a1f00a, 0x7c3e, 0x4b10, {0x9a, 0x0a, 0, 0, 0, 0, 0, 0x02}};
inline constexpr GUID GUID_ContainerFormatTiff = {0x51a1f00a, 0x7c3e, 0x4b10, {0x9a, 0x0a, 0, 0, 0, 0, 0, 0x03}};
inline constexpr GUID GUID_ContainerFormatWmp = {0x51a1f00a, 0x7c3e, 0x4b10, {0x9a, 0x0a, 0, 0, 0, 0, 0, 0x04}};
#endif

namespace quilvane {

struct ContainerFormatInfo {
    const wchar_t* extension;
    const wchar_t* contentType;
};

// Null for any other container format.
inline const ContainerFormatInfo* FindContainerFormat(const GUID& format)
{
    static const struct {
        const GUID* format;
        ContainerFormatInfo info;
    } kFormats[] = {{&GUID_ContainerFormatPng, {L"png", L"image/png"}},
                    {&GUID_ContainerFormatJpeg, {L"jpg", L"image/jpeg"}},
                    {&GUID_ContainerFormatTiff, {L"tif", L"image/tiff"}},
                    {&GUID_ContainerFormatWmp, {L"wdp", L"image/vnd.ms-photo"}}};
    for (const auto& entry : kFormats) {
        if (*entry.format == format) {
            return &entry.info;
        }
    }
    return nullptr;
}

}  // namespace quilvane
