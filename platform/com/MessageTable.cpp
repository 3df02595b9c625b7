// FormatMessageA over this platform's own message table.
//
// The wording is ours. Texts end in CR LF like system texts, because callers keep them as
// returned. A Win32 code wrapped as an HRESULT (0x8007xxxx) answers with the code's text.
// Subsystems add the codes they return to the table below.
#include <cstring>

#include "qv/memory.h"
#include "qv/text.h"

namespace {

// One message: the full 32-bit code and its text, a string literal that is never freed.
struct MessageEntry {
    DWORD code;
    const char* text;
};

// Searched from the top, so the order carries no meaning (13 stands after 317), but a second entry
// with the same code would never be reached. New texts need the closing CR LF, because nothing
// adds it later.
constexpr MessageEntry kMessages[] = {
    // Win32 codes (also reached through HRESULT_FROM_WIN32).
    {0, "The operation succeeded.\r\n"},
    {2, "The file could not be found.\r\n"},
    {5, "Access to the resource was refused.\r\n"},
    {6, "The handle is not valid.\r\n"},
    {8, "The memory needed for the command could not be allocated.\r\n"},
    {14, "There is not enough memory to finish the operation.\r\n"},
    {29, "The file or device could not be written.\r\n"},
    {87, "An argument is not valid.\r\n"},
    {122, "The buffer given is too small for the data.\r\n"},
    {126, "The module could not be found or loaded.\r\n"},
    {127, "The procedure was not found in the module.\r\n"},
    {158, "The memory block is not locked.\r\n"},
    {317, "No text exists for this message number.\r\n"},
    {13, "The data is not valid.\r\n"},
    {1113, "The text cannot be translated into the target character set.\r\n"},
    {1168, "No matching element exists.\r\n"},
    {1392, "The file or folder is damaged and cannot be read.\r\n"},
    {1815, "No text exists for this language.\r\n"},
    {5023, "The object is not in a state that allows this call.\r\n"},
    // COM and storage codes.
    {0x80004001u, "The operation is not implemented.\r\n"},
    {0x80004002u, "The object does not support the requested interface.\r\n"},
    {0x80004003u, "A required pointer was null.\r\n"},
    {0x80004004u, "The operation was cancelled.\r\n"},
    {0x80004005u, "The operation failed for an unspecified reason.\r\n"},
    {0x8000000Au, "The data is not available yet.\r\n"},
    {0x8000FFFFu, "An unexpected failure happened.\r\n"},
    {0x80010106u, "The thread's COM threading model cannot be changed once set.\r\n"},
    {0x80020005u, "The value has the wrong type.\r\n"},
    {0x80020008u, "The variant type is not supported.\r\n"},
    {0x80030001u, "The stream does not support this operation.\r\n"},
    {0x80030009u, "The stream was given a pointer that is not valid.\r\n"},
    {0x80030019u, "The stream position could not be moved.\r\n"},
    {0x8003001Du, "The stream could not be written.\r\n"},
    {0x8003001Eu, "The stream could not be read.\r\n"},
    {0x80030070u, "The stream could not grow: no space is left.\r\n"},
    {0x80040110u, "This class does not support aggregation.\r\n"},
    {0x80040111u, "The module does not provide the requested class.\r\n"},
    {0x80040154u, "The class is not registered.\r\n"},
    {0x800401F0u, "COM has not been initialised on this thread.\r\n"},
    {0x800401F3u, "The text is not a valid class identifier.\r\n"},
    // XML layer codes.
    {0x80045A01u, "The markup is not well-formed XML.\r\n"},
    {0x80045A02u, "The markup declares a document type or entities, which are refused.\r\n"},
    {0x80045A03u, "The markup nests its elements deeper than the limit.\r\n"},
    {0x80045A04u, "The markup is larger than the limit.\r\n"},
    {0x80045A05u, "The XPath expression cannot be compiled.\r\n"},
    // Imaging codes.
    {0x88982F04u, "The imaging object is not in a state for this call.\r\n"},
    {0x88982F05u, "A value is outside the range the image allows.\r\n"},
    {0x88982F07u, "The image's format is not known.\r\n"},
    {0x88982F0Cu, "The imaging object has not been initialised.\r\n"},
    {0x88982F40u, "The image has no such property.\r\n"},
    {0x88982F46u, "More rows were written than the image has.\r\n"},
    {0x88982F50u, "No codec for this image was found.\r\n"},
    {0x88982F51u, "The image's size is outside the range the codec allows.\r\n"},
    {0x88982F60u, "The image is damaged.\r\n"},
    {0x88982F61u, "The image's header is damaged.\r\n"},
    {0x88982F62u, "The image has no such frame.\r\n"},
    {0x88982F63u, "The image's data is damaged.\r\n"},
    {0x88982F70u, "The image could not be written to its stream.\r\n"},
    {0x88982F71u, "The image could not be read from its stream.\r\n"},
    {0x88982F80u, "The image's pixel format is not supported.\r\n"},
    {0x88982F81u, "The imaging operation is not supported.\r\n"},
    {0x88982F8Cu, "The buffer given is too small for the pixels.\r\n"},
};

// Returns the text in the table itself, or null when neither the code nor the Win32 code inside it
// has an entry.
const char* Lookup(DWORD code)
{
    // The full code goes first, so an HRESULT with an entry of its own is answered by that entry
    // before any unwrapping.
    for (const auto& entry : kMessages) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Only the upper half 0x8007 marks a wrapped Win32 code. 0x80070005 is looked up again as 5
    // and gives the refused-access text, while 0x80004005 has the upper half 0x8000 and depends on
    // its own entry.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        const DWORD win32 = code & 0xFFFFu;
        for (const auto& entry : kMessages) {
            if (entry.code == win32) {
                return entry.text;
            }
        }
    }
    return nullptr;
}

// Compares whole identifiers, not primary languages, so another variety of English such as 0x0809
// is refused.
bool IsKnownLanguage(DWORD languageId)
{
    // Neutral, user default, system default and US English all get the one English table.
    return languageId == 0 || languageId == 0x0400 || languageId == 0x0800 || languageId == 0x0409;
}

}  // namespace

// Returns the length without the terminator, or 0 on failure. The source pointer and the argument
// list are unnamed and unused: texts are copied as they stand, with no inserts expanded. Flags
// other than the two tested below have no effect.
extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                                va_list*)
{
    // The system table is the only source here, so a call that does not ask for it fails. The
    // buffer is required in both modes, because with ALLOCATE_BUFFER it carries the address that
    // receives the result.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Checked before the message, so an unsupported language is reported even when the code is
    // unknown too.
    if (!IsKnownLanguage(languageId)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    const char* text = Lookup(messageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    // In this mode size is a minimum for the allocation, not a limit. With size 0 and a text of 26
    // characters, 27 bytes are allocated; with size 100, 101 are. The caller owns the memory and
    // releases it with LocalFree.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // The buffer argument is really the address of the caller's pointer.
        auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, (size > length ? size : length) + 1));
        // The caller's pointer has not been written at this point and keeps its old value.
        if (copy == nullptr) {
            return 0;
        }
        std::memcpy(copy, text, length + 1);
        *reinterpret_cast<LPSTR*>(buffer) = copy;
        return length;
    }
    // The terminator must fit as well: a text of 26 characters needs a size of 27. A smaller
    // buffer is left untouched rather than given a shortened text.
    if (size < length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The extra byte copies the terminator along with the text.
    std::memcpy(buffer, text, length + 1);
    return length;
}
