// Parsing one part's markup into a content handler with a new SAX reader.
#pragma once

#include <string>

#include "qv/msxml.h"
#include "qv/printstream.h"

namespace quilvane {

// A counted name from a SAX event as a string (a null name is empty).
std::wstring SaxName(const wchar_t* text, int length);

// Creates a reader (in-process and every other class context), sets the handler and parses
// the stream. S_OK after a complete document; the failure of any step otherwise.
HRESULT ParseMarkup(IPrintReadStream* stream, ISAXContentHandler* handler);

}  // namespace quilvane
