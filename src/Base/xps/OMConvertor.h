// Conversions between the pipeline's part streams and the platform's own stream objects.
#pragma once

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

// A new seekable memory stream holding every byte of the read stream, positioned at its
// start. Any failing call raises HresultError.
ComPtr<IStream> ToMemoryStream(IPrintReadStream* source);

}  // namespace quilvane
