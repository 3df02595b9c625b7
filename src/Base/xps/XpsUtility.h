// Making a new fixed page part and carrying a page's parts over to it.
#pragma once

#include "qv/xpsparts.h"

namespace quilvane::XpsUtility {

// A new fixed page part named "<prefix>_<n>.xaml" with the process-wide part number n, and its
// write stream. A failure of the consumer raises HresultError.
void CreateFixedPagePart(IXpsDocumentConsumer* consumer, const wchar_t* prefix, IFixedPage** page,
                         IPrintWriteStream** writeStream);

// Makes every part the source page's iterator lists a part of the target page too. E_POINTER
// for a null page; otherwise the last result (S_OK when every part was added).
HRESULT CopyPageParts(IFixedPage* source, IFixedPage* target);

}  // namespace quilvane::XpsUtility
