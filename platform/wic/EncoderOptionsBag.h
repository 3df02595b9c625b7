// The property bag handed out with a new frame, holding the encoder options of
// qv/wincodec.h.
#pragma once

#include "Codec.h"

namespace qv::wic {

ComPtr<IPropertyBag2> NewEncoderOptionsBag(const EncoderOptions& defaults);
// Reads the options by name from any bag; options it lacks or holds with another type or an
// out-of-range value keep what `options` had.
HRESULT ReadEncoderOptions(IPropertyBag2* bag, EncoderOptions& options);

}  // namespace qv::wic
