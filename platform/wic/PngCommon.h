// libpng's error and warning hooks: errors jump back to a plain C-style function of the
// codec file, which sets the jump point and owns nothing.
#pragma once

#include <png.h>

namespace qv::wic {

[[noreturn]] void PngJumpOnError(png_structp png, png_const_charp message);
void PngKeepQuiet(png_structp png, png_const_charp message);

}  // namespace qv::wic
