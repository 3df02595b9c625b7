// BSTR: wide characters preceded by their 32-bit byte length and followed by a wide zero.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "FaultInjection.h"
#include "qv/oleauto.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(UINT32);
// The byte length must fit the 32-bit prefix with room for the terminator.
constexpr std::size_t kMaxPayloadBytes = std::numeric_limits<UINT32>::max() - sizeof(OLECHAR) - kPrefixBytes;

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefixBytes; }

// Returns a BSTR of byteLength bytes with its prefix and terminator set; the payload is zeroed.
BSTR AllocateBytes(std::size_t byteLength)
{
    if (byteLength > kMaxPayloadBytes || qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefixBytes + byteLength + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto prefix = static_cast<UINT32>(byteLength);
    std::memcpy(block, &prefix, kPrefixBytes);
    return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

}  // namespace

extern "C" BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (length > kMaxPayloadBytes / sizeof(OLECHAR)) {
        return nullptr;
    }
    BSTR result = AllocateBytes(std::size_t{length} * sizeof(OLECHAR));
    if (result != nullptr && text != nullptr) {
        std::memcpy(result, text, std::size_t{length} * sizeof(OLECHAR));
    }
    return result;
}

extern "C" BSTR SysAllocString(const OLECHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::wcslen(text);
    if (length > std::numeric_limits<UINT>::max()) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

extern "C" BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    BSTR result = AllocateBytes(length);
    if (result != nullptr && bytes != nullptr) {
        std::memcpy(result, bytes, length);
    }
    return result;
}

extern "C" void SysFreeString(BSTR text)
{
    if (text != nullptr) {
        std::free(BlockOf(text));
    }
}

extern "C" UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr) {
        return 0;
    }
    UINT32 prefix = 0;
    std::memcpy(&prefix, BlockOf(text), kPrefixBytes);
    return prefix;
}

extern "C" UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
