// The print ticket provider functions and the thread token of the platform layer.
#include <gtest/gtest.h>

#include <thread>

#include "qv/printticket.h"
#include "qv/text.h"

namespace {

// Opens and closes print ticket providers and sets the calling thread's token, then reads the
// effects back through the Qv functions, which give the number of open providers, the token seen
// by the last open and a way to inject failures. The token and the injected failures outlast the
// call that sets them, so each test that sets one puts it back before it ends.
HANDLE const kToken = reinterpret_cast<HANDLE>(0x1234);

TEST(PrintTicketProviderFunctions, OpenAndCloseAHandle)
{
    const LONG before = QvOpenPTProviderCount();
    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(PTOpenProvider(L"Quilvane", 1, &provider), S_OK);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(QvOpenPTProviderCount(), before + 1);
    EXPECT_EQ(PTCloseProvider(provider), S_OK);
    EXPECT_EQ(QvOpenPTProviderCount(), before);
    EXPECT_EQ(PTCloseProvider(nullptr), E_HANDLE);
}

TEST(PrintTicketProviderFunctions, RefusesBadArguments)
{
    // Starts non-null, so the later check against nullptr shows that the refused open with a null
    // name cleared it.
    HPTPROVIDER provider = reinterpret_cast<HPTPROVIDER>(0x1);
    EXPECT_EQ(PTOpenProvider(L"Quilvane", 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(PTOpenProvider(nullptr, 1, &provider), E_INVALIDARG);
    EXPECT_EQ(provider, nullptr);
    EXPECT_EQ(PTOpenProvider(L"", 1, &provider), E_INVALIDARG);
    EXPECT_EQ(PTOpenProvider(L"Quilvane", 2, &provider), E_INVALIDARG);
    QvInjectPTOpenProviderFailure(E_ACCESSDENIED);
    EXPECT_EQ(PTOpenProvider(L"Quilvane", 1, &provider), E_ACCESSDENIED);
    QvInjectPTOpenProviderFailure(S_OK);
}

TEST(PrintTicketProviderFunctions, TheTokenBelongsToTheCallingThread)
{
    ASSERT_TRUE(SetThreadToken(nullptr, kToken));
    EXPECT_EQ(QvGetThreadToken(), kToken);
    // Starts as kToken, so reading nullptr afterwards proves that the other thread really stored
    // its own, empty token. The join comes before the check, so the two threads never touch the
    // variable at once.
    HANDLE seenElsewhere = kToken;
    std::thread([&] { seenElsewhere = QvGetThreadToken(); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);

    HPTPROVIDER provider = nullptr;
    ASSERT_EQ(PTOpenProvider(L"Quilvane", 1, &provider), S_OK);
    EXPECT_EQ(QvLastPTOpenProviderToken(), kToken);
    PTCloseProvider(provider);

    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
    EXPECT_EQ(QvGetThreadToken(), nullptr);
    // Another thread's token cannot be changed from here.
    HANDLE thread = kToken;
    EXPECT_FALSE(SetThreadToken(&thread, kToken));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PrintTicketProviderFunctions, InjectedFailuresNeverStopTheTokenBeingCleared)
{
    QvInjectSetThreadTokenFailure(TRUE, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetThreadToken(nullptr, kToken));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QvGetThreadToken(), nullptr);
    // The injection is still on here: it refuses kToken above but lets the null token through.
    EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
    QvInjectSetThreadTokenFailure(FALSE, 0);
    EXPECT_TRUE(SetThreadToken(nullptr, kToken));
    EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
}

}  // namespace
