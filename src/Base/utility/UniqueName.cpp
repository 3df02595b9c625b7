/*
 * Makes names from two sources: a COM GUID, replaced by random digits if that call fails, and a
 * process-wide counter.
 */
#include "utility/UniqueName.h"

#include <atomic>
#include <random>

#include "logging/Log.h"
#include "qv/combase.h"

namespace quilvane {

namespace {

std::atomic<ULONG> g_partCounter{0};

std::wstring RandomGuidShapedText()
{
    std::random_device device;
    std::mt19937_64 generator(device());
    std::uniform_int_distribution<int> digit(0, 15);
    std::wstring text;
    for (int i = 0; i < 32; ++i) {
        // Dashes go before digits 8, 12, 16 and 20, so 32 digits become 36 characters.
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            text += L'-';
        }
        text += L"0123456789ABCDEF"[digit(generator)];
    }
    return text;
}

}  // namespace

std::wstring NewGuidText()
{
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) {
        return RandomGuidShapedText();
    }
    return Log::FormatWide(L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2, guid.Data3,
                           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                           guid.Data4[6], guid.Data4[7]);
}

// fetch_add returns the old value, hence the + 1 for a first result of 1. Relaxed order is enough
// because no other data depends on it.
ULONG NextPartNumber() noexcept { return g_partCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace quilvane
