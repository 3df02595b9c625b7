// The decoder and its frame: COM objects written once over the codec table.
#pragma once

#include <memory>

#include "Codec.h"

namespace qv::wic {

// Shared between a factory and the decoders it made: the hints of the last frame handed out.
struct HintBox {
    SourceHints hints;
    bool valid = false;
};

ComPtr<IWICBitmapDecoder> NewBitmapDecoder(std::shared_ptr<HintBox> hints);

}  // namespace qv::wic
