// The four image container formats the converters read and write, with the extension and
// content type a new image part of each format gets.
#pragma once

#include "qv/wincodec.h"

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
