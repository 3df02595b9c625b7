// The encoder and its frame: COM objects written once over the codec table.
#pragma once

#include "BitmapDecoder.h"

namespace qv::wic {

// Options of a new frame: the defaults, adjusted to the last source the factory decoded.
EncoderOptions DefaultOptionsFor(REFGUID container, const HintBox* hints) noexcept;

ComPtr<IWICBitmapEncoder> NewBitmapEncoder(const CodecEntry& codec, std::shared_ptr<HintBox> hints);

}  // namespace qv::wic
