// Streams and names the conversion front needs for image parts.
#pragma once

#include <string>

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

// FIXME: stands in for ToMemoryStream and NewGuidText of the shared stream helpers until
// they land; switch to them then.

// The whole part in a seekable memory stream positioned at its start; null on a failure.
ComPtr<IStream> ReadImageToMemory(IPrintReadStream* source);

// A new GUID as 36 upper-case hexadecimal characters in 8-4-4-4-12 groups.
std::wstring NewImageGuidText();

}  // namespace quilvane
