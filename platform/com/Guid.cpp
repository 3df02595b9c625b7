// The text form of GUIDs: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include "qv/guid.h"
#include "qv/result.h"

namespace {

// Upper case only, so the text written is upper case, while HexValue accepts both cases.
constexpr wchar_t kDigits[] = L"0123456789ABCDEF";

// Byte order of the text: Data1, Data2, Data3, then Data4 with a dash after its second byte.
void Bytes(REFGUID guid, BYTE out[16])
{
    // Takes the highest byte first: 0x12345678 gives 12, 34, 56, 78 whatever the machine's byte
    // order.
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<BYTE>(guid.Data1 >> (24 - 8 * i));
    }
    out[4] = static_cast<BYTE>(guid.Data2 >> 8);
    out[5] = static_cast<BYTE>(guid.Data2);
    out[6] = static_cast<BYTE>(guid.Data3 >> 8);
    out[7] = static_cast<BYTE>(guid.Data3);
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = guid.Data4[i];
    }
}

// Yields 0 to 15, or -1 for a character that is no hex digit, the terminator included.
int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// Indexes count from the first digit, so an opening brace must be skipped before calling.
bool IsDashPosition(int index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

extern "C" int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity)
{
    constexpr int kNeeded = 39;  // braces, 32 digits, 4 dashes, terminator
    if (text == nullptr || capacity < kNeeded) {
        return 0;
    }
    BYTE bytes[16];
    Bytes(guid, bytes);
    int out = 0;
    text[out++] = L'{';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text[out++] = L'-';
        }
        text[out++] = kDigits[bytes[i] >> 4];
        text[out++] = kDigits[bytes[i] & 0xF];
    }
    text[out++] = L'}';
    text[out++] = L'\0';
    // Counts the terminator, so a full conversion returns 39.
    return out;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
try {
    if (text == nullptr || clsid == nullptr) {
        return E_INVALIDARG;
    }
    // Braces are optional in the input but must come as a pair; the check after the loop enforces
    // that.
    const bool braced = text[0] == L'{';
    const wchar_t* body = braced ? text + 1 : text;
    BYTE bytes[16] = {};
    int byte = 0;
    for (int index = 0; index < 36; ++index) {
        const wchar_t c = body[index];
        if (IsDashPosition(index)) {
            if (c != L'-') {
                return CO_E_CLASSSTRING;
            }
            continue;
        }
        const int value = HexValue(c);  // also stops at the terminator
        if (value < 0) {
            return CO_E_CLASSSTRING;
        }
        // The first digit of a byte fills the high half and the second is or-ed in: 3 then F gives
        // 0x30, then 0x3F.
        bytes[byte / 2] = static_cast<BYTE>(bytes[byte / 2] | (byte % 2 == 0 ? value << 4 : value));
        ++byte;
    }
    // The loop has rejected a terminator among the first 36 characters, so end[0] is still within
    // the text, and end[1] is read only after a closing brace.
    const wchar_t* end = body + 36;
    if (braced ? (end[0] != L'}' || end[1] != L'\0') : end[0] != L'\0') {
        return CO_E_CLASSSTRING;
    }
    // Written only now, so malformed text leaves the caller's CLSID unchanged.
    clsid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    clsid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    clsid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        clsid->Data4[i] = bytes[8 + i];
    }
    return S_OK;
}
QV_CATCH_RETURN()
