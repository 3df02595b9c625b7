// libtiff over an IStream: client procedures with our own position, error texts kept out of
// standard error, and the working-memory limit on libtiff's own allocations.
#pragma once

#include <tiffio.h>

#include "StreamIo.h"

namespace qv::wic {

struct TiffIo {
    ComPtr<IStream> stream;
    ULONGLONG origin = 0;
    ULONGLONG position = 0;
    bool failed = false;
};

// mode "r" or "w"; null on failure. The handle refers to io until TIFFClose.
TIFF* OpenTiff(TiffIo& io, const char* mode);

}  // namespace qv::wic
