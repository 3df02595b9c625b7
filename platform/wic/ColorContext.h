// IWICColorContext over an ICC profile's bytes, and the encoder options bag.
#pragma once

#include <vector>

#include "Codec.h"

namespace qv::wic {

ComPtr<IWICColorContext> NewColorContext();
// The profile bytes of a context, or an empty vector when it holds none.
HRESULT ProfileOf(IWICColorContext* context, std::vector<BYTE>& bytes);

// The property bag handed out with a new frame, holding EncoderOptions.
ComPtr<IPropertyBag2> NewEncoderOptionsBag(const EncoderOptions& defaults);
// The options a bag made by NewEncoderOptionsBag holds; other bags are read by name.
HRESULT ReadEncoderOptions(IPropertyBag2* bag, EncoderOptions& options);

}  // namespace qv::wic
