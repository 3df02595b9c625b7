// Conversions between the pipeline's part streams and the platform's own stream objects.
#pragma once

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

// A new seekable memory stream holding every byte of the read stream, positioned at its
// start. Any failing call raises HresultError.
ComPtr<IStream> ToMemoryStream(IPrintReadStream* source);

// A seekable stream over an image part for a decoder, positioned at its start: the memory copy
// of ToMemoryStream for a part of up to kDecoderCopyBytes, whose many small reads and moves
// are cheapest in memory; for a larger part the part's own stream, so memory stays bounded by
// what the decoder works on and the bytes are not copied (and their pages touched) twice.
// Failures raise HresultError.
inline constexpr ULONGLONG kDecoderCopyBytes = 1ull << 20;
ComPtr<IStream> ToDecoderStream(IPrintReadStream* source);

// Parts above this size are never copied whole into memory, even ahead of their conversion.
inline constexpr ULONGLONG kLargeImagePartBytes = 32ull << 20;

}  // namespace quilvane
