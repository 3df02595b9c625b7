// GUIDs, interface identifiers and their text form.
#pragma once

#include <compare>
#include <type_traits>

#include "qv/base.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) noexcept
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

// Every interface type names its identifier through this trait, so that smart references
// can query for a type without the caller spelling its IID.
template <class T>
struct QvInterfaceId;

#define QV_DECLARE_INTERFACE_ID(Interface, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)               \
    struct Interface;                                                                              \
    inline constexpr IID IID_##Interface = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};        \
    template <>                                                                                    \
    struct QvInterfaceId<Interface> {                                                              \
        static constexpr const IID& value = IID_##Interface;                                       \
    }

template <class T>
constexpr const IID& QvIidOf() noexcept
{
    return QvInterfaceId<T>::value;
}
#define QV_IID_PPV_ARGS(pp) QvIidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)
#define IID_PPV_ARGS QV_IID_PPV_ARGS

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, with braces (StringFromGUID2 form).
// Returns the characters written including the terminator, or 0 if the buffer is too small.
extern "C" QV_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);
// Accepts the same form with or without braces, in either case.
extern "C" QV_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
