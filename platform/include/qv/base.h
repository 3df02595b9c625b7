// Scalar types, HRESULT values and calling conventions of the platform API.
//
// The filter is written against Windows-style names; this header gives them their Linux
// meaning. WCHAR is wchar_t (32 bits here); text crossing into XML or the package is
// converted to UTF-8 at the platform boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(QV_PLATFORM_BUILD)
// Exports the symbol even when the library is compiled with hidden default visibility. Outside a
// platform build the macro is empty, so users of the header see ordinary declarations.
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

// COM calling conventions have no meaning on this ABI; they stay as markers.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
// Expands only up to the method name, so the parameter list follows in its own parentheses:
// STDMETHOD(Foo)(int a) = 0 becomes virtual HRESULT Foo(int a) = 0.
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
// Carries no virtual, unlike STDMETHOD, so it also fits a definition outside the class, where
// virtual is not allowed.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using UINT32 = std::uint32_t;
using INT = std::int32_t;
using INT32 = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using UINT64 = std::uint64_t;
using INT64 = std::int64_t;
using ULONG64 = std::uint64_t;
using TRACEHANDLE = std::uint64_t;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using FLOAT = float;
using DOUBLE = double;
using CHAR = char;
using WCHAR = wchar_t;
using OLECHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using HANDLE = void*;
using HMODULE = struct QvModule*;
using HINSTANCE = HMODULE;
using HGLOBAL = void*;
using HLOCAL = void*;
using FARPROC = void (*)();
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using VARIANT_BOOL = std::int16_t;

#ifndef TRUE
// A BOOL is a 32-bit integer and may hold any nonzero value for true, so test it against FALSE or
// zero rather than for equality with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// True is -1 here, all sixteen bits set, not 1. A VARIANT_BOOL compared with TRUE therefore never
// matches VARIANT_TRUE.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// The halves overlay QuadPart with the low half first, which matches a little-endian machine.
// HighPart is signed and carries the sign: a QuadPart of -1 reads as HighPart -1 and LowPart
// 0xFFFFFFFF, and 0x100000002 reads as 1 and 2.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Two 32-bit halves need only 4-byte alignment, so a FILETIME should not be accessed through a
// pointer to a 64-bit integer. Copy the halves into a ULARGE_INTEGER to do arithmetic on the whole
// value.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Only the sign bit decides, so S_FALSE also counts as success. Code that must tell S_OK from
// S_FALSE has to compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

// Builds an HRESULT from its 32-bit pattern without narrowing warnings.
constexpr HRESULT QvHresult(std::uint32_t bits) noexcept { return static_cast<HRESULT>(bits); }

#define FACILITY_WIN32 7
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) noexcept
{
    // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
    // unchanged, so converting twice does no harm. Other codes keep their low 16 bits and gain the
    // facility and the failure bit: 5 becomes 0x80070005, which is E_ACCESSDENIED.
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : QvHresult((code & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Result codes, with their documented values.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = QvHresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = QvHresult(0x80004002u);
inline constexpr HRESULT E_POINTER = QvHresult(0x80004003u);
inline constexpr HRESULT E_ABORT = QvHresult(0x80004004u);
inline constexpr HRESULT E_FAIL = QvHresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = QvHresult(0x8000FFFFu);
inline constexpr HRESULT E_PENDING = QvHresult(0x8000000Au);
inline constexpr HRESULT E_ACCESSDENIED = QvHresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = QvHresult(0x80070006u);
// Equals HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), as 14 is 0x0E. ERROR_NOT_ENOUGH_MEMORY is 8 and
// converts to 0x80070008, so a comparison with E_OUTOFMEMORY misses it.
inline constexpr HRESULT E_OUTOFMEMORY = QvHresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = QvHresult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = QvHresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = QvHresult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = QvHresult(0x80040154u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = QvHresult(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = QvHresult(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = QvHresult(0x800401F3u);
// The storage codes carry facility 3, so HRESULT_FROM_WIN32, which puts 7 there, does not turn a
// small Win32 code into one of them.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = QvHresult(0x80030001u);
inline constexpr HRESULT STG_E_SEEKERROR = QvHresult(0x80030019u);
inline constexpr HRESULT STG_E_MEDIUMFULL = QvHresult(0x80030070u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = QvHresult(0x80030009u);
inline constexpr HRESULT STG_E_READFAULT = QvHresult(0x8003001Eu);
inline constexpr HRESULT STG_E_WRITEFAULT = QvHresult(0x8003001Du);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = QvHresult(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = QvHresult(0x80020008u);

// Win32 error codes used by the platform calls.
inline constexpr DWORD ERROR_SUCCESS = 0;
// These codes are small positive numbers, so SUCCEEDED would accept them as success. Pass them
// through HRESULT_FROM_WIN32 before returning them as an HRESULT.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
