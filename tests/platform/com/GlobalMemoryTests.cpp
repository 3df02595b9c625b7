/*
 * Checks the movable and fixed memory blocks behind HGLOBAL handles and the system message lookup
 * of FormatMessageA. The memory tests follow a handle through allocation, locking, resizing and
 * freeing, and read the last error where a return value alone is ambiguous. The message tests go
 * through one helper that lets the call allocate the text, copies it and frees it, so they also
 * depend on LocalFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv/faultinject.h"
#include "qv/memory.h"
#include "qv/msxml.h"
#include "qv/text.h"
#include "qv/wincodec.h"

namespace {

TEST(GlobalMemory, LockGivesTheBlockAndUnlockCountsDown)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 8u);
    auto* data = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[7], 0);
    // Locks nest: the second one returns the same address and raises the count to 2.
    EXPECT_EQ(GlobalLock(block), data);
    // Going from 2 to 1 returns TRUE because the block is still locked. Going from 1 to 0 returns
    // FALSE with ERROR_SUCCESS, and one unlock more returns FALSE with ERROR_NOT_LOCKED, so only
    // the last error tells the two apart.
    EXPECT_EQ(GlobalUnlock(block), TRUE);
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, ZeroBytesStillLock)
{
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(block, nullptr);
    // A size of 0 is also what a bad handle reports, so the successful lock is what shows that
    // this block exists.
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_NE(GlobalLock(block), nullptr);
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(GlobalMemory, ReAllocKeepsTheHandleAndTheBytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), "abcd", 4);
    GlobalUnlock(block);
    // The handle stays the same, but the address may not, so the block is locked again before its
    // bytes are read. GMEM_ZEROINIT covers the added bytes, 4 to 999, and the last of them is
    // checked.
    ASSERT_EQ(GlobalReAlloc(block, 1000, GMEM_MOVEABLE | GMEM_ZEROINIT), block);
    auto* data = static_cast<char*>(GlobalLock(block));
    EXPECT_EQ(std::string(data, 4), "abcd");
    EXPECT_EQ(data[999], 0);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalSize(block), 1000u);
    GlobalFree(block);
}

TEST(GlobalMemory, StaleAndForeignHandlesAreRefused)
{
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    ASSERT_EQ(GlobalFree(block), nullptr);
    int notABlock = 0;
    // One handle was valid and has been freed, the other is the address of a local variable that
    // never was a block.
    for (HGLOBAL handle : {block, static_cast<HGLOBAL>(&notABlock)}) {
        // Cleared in each pass, so the error read below was set by this GlobalLock and not left
        // from the pass before.
        SetLastError(0);
        EXPECT_EQ(GlobalLock(handle), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalSize(handle), 0u);
        EXPECT_EQ(GlobalFree(handle), handle);
    }
    EXPECT_EQ(LocalFree(&notABlock), &notABlock);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(GlobalMemory, AllocationFailureSetsTheLastError)
{
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, 4), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // SIZE_T{1} makes the shift wide enough; a plain int has no bit 62.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_T{1} << 62), nullptr);  // beyond any real need
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
// hence the cast. The text is copied before it is freed. On failure the length is 0, text stays
// null, LocalFree accepts that, and the result is an empty string.
std::string SystemText(DWORD code)
{
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length == 0 ? std::string() : std::string(text, length);
    LocalFree(text);
    return result;
}

TEST(FormatMessage, AnswersFromTheMessageTableWithCrLf)
{
    // The last entry is a plain Win32 code. 0x80070057 carries the same code in its low 16 bits,
    // since 0x57 is 87.
    for (DWORD code : {0x80004005u, 0x8007000Eu, 0x80070057u, 0x80070490u, 0x80004003u, 0x80040111u, 87u}) {
        const std::string text = SystemText(code);
        // At least one character must come before the line end. Stopping here also keeps size() -
        // 2 below from wrapping on an empty text.
        ASSERT_GE(text.size(), 3u) << std::hex << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << std::hex << code;
    }
    // A Win32 code and its HRESULT form share one text.
    EXPECT_EQ(SystemText(87), SystemText(0x80070057u));
}

// Every failure the platform and the filter return has a text of its own, so a report never
// shows "Unknown error" for one of our codes.
TEST(FormatMessage, KnowsEveryCodeTheProjectReturns)
{
    // The array takes its length from the list, so a code added here is checked without any other
    // change.
    const HRESULT codes[] = {
        E_PENDING,
        E_NOTIMPL,
        E_NOINTERFACE,
        E_POINTER,
        E_ABORT,
        E_FAIL,
        E_UNEXPECTED,
        E_ACCESSDENIED,
        E_HANDLE,
        E_OUTOFMEMORY,
        E_INVALIDARG,
        CLASS_E_NOAGGREGATION,
        CLASS_E_CLASSNOTAVAILABLE,
        REGDB_E_CLASSNOTREG,
        RPC_E_CHANGED_MODE,
        CO_E_NOTINITIALIZED,
        CO_E_CLASSSTRING,
        STG_E_INVALIDFUNCTION,
        STG_E_SEEKERROR,
        STG_E_MEDIUMFULL,
        STG_E_INVALIDPOINTER,
        STG_E_READFAULT,
        STG_E_WRITEFAULT,
        DISP_E_TYPEMISMATCH,
        DISP_E_BADVARTYPE,
        HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
        HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
        QvHresult(0x8007000Du),  // invalid data
        QvHresult(0x80070570u),  // damaged package
        QvHresult(0x8007139Fu),  // an object past its last call
        QV_E_XML_NOT_WELL_FORMED,
        QV_E_XML_DTD_REFUSED,
        QV_E_XML_TOO_DEEP,
        QV_E_XML_TOO_LARGE,
        QV_E_XML_BAD_XPATH,
        WINCODEC_ERR_WRONGSTATE,
        WINCODEC_ERR_VALUEOUTOFRANGE,
        WINCODEC_ERR_UNKNOWNIMAGEFORMAT,
        WINCODEC_ERR_NOTINITIALIZED,
        WINCODEC_ERR_PROPERTYNOTFOUND,
        WINCODEC_ERR_CODECTOOMANYSCANLINES,
        WINCODEC_ERR_COMPONENTNOTFOUND,
        WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
        WINCODEC_ERR_BADIMAGE,
        WINCODEC_ERR_BADHEADER,
        WINCODEC_ERR_FRAMEMISSING,
        WINCODEC_ERR_BADSTREAMDATA,
        WINCODEC_ERR_STREAMWRITE,
        WINCODEC_ERR_STREAMREAD,
        WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
        WINCODEC_ERR_UNSUPPORTEDOPERATION,
        WINCODEC_ERR_INSUFFICIENTBUFFER,
    };
    for (HRESULT code : codes) {
        // HRESULT is signed, so the cast gives the unsigned form that the lookup takes and that
        // prints as plain hex.
        const std::string text = SystemText(static_cast<DWORD>(code));
        ASSERT_GE(text.size(), 3u) << std::hex << static_cast<DWORD>(code);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << std::hex << static_cast<DWORD>(code);
    }
}

TEST(FormatMessage, UnknownCodesFail)
{
    SetLastError(0);
    EXPECT_EQ(SystemText(0x8badf00du), "");
    // This also needs LocalFree(nullptr) inside SystemText to leave the last error alone.
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessage, CallerBufferMustHoldTheText)
{
    char small[4];
    // A text that does not fit is refused with 0 and not cut to four bytes.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80004005u, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char large[256];
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80004005u, 0, large, sizeof large, nullptr);
    EXPECT_EQ(length, std::strlen(large));
    // Code and buffer are those that just worked; only the language differs, and that alone makes
    // the call fail.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80004005u, 0x0407, large, sizeof large, nullptr),
              0u);
}

}  // namespace
