// libjpeg's error manager, turned from exit() into a jump back to a plain C-style function.
//
// Every libjpeg call that may fail runs inside a small function of the codec file that sets
// the jump point and owns nothing, so a jump never crosses a C++ frame with destructors.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <vector>

// qv/base.h already names INT32; this keeps libjpeg from naming it again.
#ifndef XMD_H
#define XMD_H
#endif
#include <jerror.h>
#include <jpeglib.h>

namespace qv::wic {

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Set when libjpeg warned that entropy data ended early (a lying or cut-off file); it
    // fills the missing rows with grey, which must not pass for the image.
    bool dataMissing;
};

// Points the object's error manager at the trap.
jpeg_error_mgr* InstallJpegErrorTrap(JpegErrorTrap& trap) noexcept;

// 1..100: the quality whose scaled standard luminance table is nearest the given one.
int EstimateJpegQuality(const JQUANT_TBL* luminance) noexcept;

// Resolution from an EXIF block (the APP1 payload after "Exif\0\0"); false when absent.
bool ExifResolution(const unsigned char* tiff, size_t size, double* dpiX, double* dpiY) noexcept;

// An APP1 payload ("Exif\0\0" and a small TIFF block) holding the resolution as rationals per
// inch, for values whole dots per inch or per centimetre cannot hold.
std::vector<unsigned char> ExifResolutionBlock(double dpiX, double dpiY);

}  // namespace qv::wic
