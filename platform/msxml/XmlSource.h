// The stream a load or parse source holds.
#pragma once

#include "qv/comptr.h"
#include "qv/oleauto.h"

namespace qv::xml {

// An IStream or ISequentialStream held as VT_UNKNOWN or VT_DISPATCH; null for anything else.
inline ComPtr<ISequentialStream> SourceStream(const VARIANT& source)
{
    ComPtr<ISequentialStream> stream;
    if ((source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) || source.punkVal == nullptr) {
        return stream;
    }
    // Some streams answer only IStream (it derives from ISequentialStream).
    ComPtr<IStream> full;
    if (SUCCEEDED(source.punkVal->QueryInterface(IID_IStream, full.put_void())) && full) {
        stream = full.Get();
        return stream;
    }
    (void)source.punkVal->QueryInterface(IID_ISequentialStream, stream.put_void());
    return stream;
}

}  // namespace qv::xml
