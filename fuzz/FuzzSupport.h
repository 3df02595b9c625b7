// What every fuzz target sets up once: COM on the fuzzing thread and imaging limits small
// enough that a hostile header cannot ask for more memory than the fuzzer allows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv/comptr.h"
#include "qv/unknown.h"

namespace qvfuzz {

void InitializeOnce();
// A memory stream holding a copy of the bytes; null when it cannot be made.
ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size);

}  // namespace qvfuzz
