// IWICColorContext over an ICC profile's bytes.
#pragma once

#include <vector>

#include "Codec.h"

namespace qv::wic {

ComPtr<IWICColorContext> NewColorContext();
// The profile bytes of a context; fails when it holds none.
HRESULT ProfileOf(IWICColorContext* context, std::vector<BYTE>& bytes);

}  // namespace qv::wic
