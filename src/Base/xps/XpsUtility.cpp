/*
 * Asks the consumer for a new, uniquely named page part and attaches an existing page's parts to
 * another page. The two functions report failure differently: creation throws, while copying
 * returns an HRESULT that the caller has to check.
 */
#include "xps/XpsUtility.h"

#include "exception/HresultError.h"
#include "logging/Log.h"
#include "qv/atl.h"
#include "qv/comptr.h"
#include "utility/UniqueName.h"

namespace quilvane::XpsUtility {

void CreateFixedPagePart(IXpsDocumentConsumer* consumer, const wchar_t* prefix, IFixedPage** page,
                         IPrintWriteStream** writeStream)
{
    if (consumer == nullptr) {
        ThrowInvalidArgument("pConsumer is null.");
    }
    if (prefix == nullptr) {
        ThrowInvalidArgument("pPrefix is null.");
    }
    if (page == nullptr || writeStream == nullptr) {
        ThrowInvalidArgument("ppFixedPage is null.");
    }
    // Prefix "Page" with part number 3 gives "Page_3.xaml". The number is used up even if the
    // consumer then refuses the part.
    const std::wstring name = Log::FormatWide(L"%s_%u.xaml", prefix, NextPartNumber());
    const HRESULT hr =
        consumer->GetNewEmptyPart(name.c_str(), IID_IFixedPage, reinterpret_cast<void**>(page), writeStream);
    ThrowIfFailed(hr);
}

HRESULT CopyPageParts(IFixedPage* source, IFixedPage* target)
{
    if (source == nullptr || target == nullptr) {
        return E_POINTER;
    }
    ComPtr<IXpsPartIterator> iterator;
    HRESULT hr = source->GetXpsPartIterator(iterator.put());
    if (FAILED(hr)) {
        return hr;
    }
    if (!iterator) {
        return E_POINTER;
    }
    iterator->Reset();
    // Stops at the first failure; parts added before it stay on the target. With an empty iterator
    // the success code from GetXpsPartIterator is returned.
    while (!iterator->IsDone() && SUCCEEDED(hr)) {
        // Declared inside the loop so that every round starts with an empty string and pointer.
        CComBSTR uri;
        ComPtr<IUnknown> part;
        hr = iterator->Current(&uri, part.put());
        if (SUCCEEDED(hr)) {
            hr = target->SetPagePart(part.Get());
            iterator->Next();
        }
    }
    return hr;
}

}  // namespace quilvane::XpsUtility
