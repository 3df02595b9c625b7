/*
 * Ties one COM initialisation of the calling thread to an object's lifetime.
 */
#include "utility/SafeCoInit.h"

#include "exception/HresultError.h"
#include "qv/combase.h"

namespace quilvane {

SafeCoInit::SafeCoInit()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE means COM was already initialised here, yet it still needs a matching
    // CoUninitialize.
    if (hr == S_OK || hr == S_FALSE) {
        m_initialised = true;
    } else if (hr != RPC_E_CHANGED_MODE) {
        ThrowHresultError(hr);
    }
}

SafeCoInit::~SafeCoInit()
{
    if (m_initialised) {
        CoUninitialize();
    }
}

}  // namespace quilvane
