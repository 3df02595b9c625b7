// IWICPalette over a list of colours.
#pragma once

#include "Codec.h"

namespace qv::wic {

ComPtr<IWICPalette> NewPalette();

}  // namespace qv::wic
