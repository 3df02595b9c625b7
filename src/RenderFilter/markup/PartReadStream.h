// The sequential stream the SAX reader reads a part's markup through.
#pragma once

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

// FIXME: stands in for the shared SequentialReadStream adapter until that lands; replace the
// body with it then (the behaviour is the same: reads until the part's end-of-file flag).
ComPtr<ISequentialStream> MakePartReadStream(IPrintReadStream* stream);

}  // namespace quilvane
