// Task memory, new GUIDs and the current time as COM hands them out.
#include <sys/random.h>

#include <cstdlib>
#include <ctime>

#include "FaultInjection.h"
#include "qv/combase.h"
#include "qv/result.h"

extern "C" LPVOID CoTaskMemAlloc(SIZE_T size)
{
    if (qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
        return nullptr;
    }
    // malloc(0) may return null, which a caller would take for lack of memory, so zero bytes are
    // requested as one.
    return std::malloc(size == 0 ? 1 : size);
}

extern "C" LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
        return nullptr;
    }
    // A size of zero could make realloc free the block, so one byte is kept. On failure the old
    // block stays valid and still belongs to the caller.
    return std::realloc(block, size == 0 ? 1 : size);
}

extern "C" void CoTaskMemFree(LPVOID block) { std::free(block); }

extern "C" HRESULT CoCreateGuid(GUID* guid)
try {
    if (guid == nullptr) {
        return E_INVALIDARG;
    }
    if (qv::detail::ShouldFail(QV_FAULT_COCREATEGUID)) {
        return E_FAIL;
    }
    unsigned char bytes[16];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the rest is requested until all 16 are
    // there.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) {
            return E_FAIL;
        }
        filled += static_cast<std::size_t>(got);
    }
    // A random (version 4, RFC 4122 variant) identifier.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Put together with the first byte highest, whatever the machine's byte order. This places the
    // version in the top digit of Data3: with bytes[6] at 0x4A and bytes[7] at 0xBC it is 0x4ABC.
    guid->Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = bytes[8 + i];
    }
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" void CoFileTimeNow(FILETIME* now)
{
    if (now == nullptr) {
        return;
    }
    // 100-nanosecond intervals since 1601-01-01, the FILETIME epoch.
    constexpr ULONGLONG kEpochDifference = 116444736000000000ULL;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Fractions of a tick are cut off: 250 nanoseconds count as 2 ticks.
    const ULONGLONG ticks = static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
                            static_cast<ULONGLONG>(ts.tv_nsec) / 100ULL + kEpochDifference;
    now->dwLowDateTime = static_cast<DWORD>(ticks);
    now->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
