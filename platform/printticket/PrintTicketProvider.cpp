// The print ticket provider functions and thread impersonation of the platform layer.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "../com/FaultInjection.h"
#include "qv/printticket.h"
#include "qv/result.h"
#include "qv/text.h"

// PTOpenProvider allocates this object and hands it out as the HPTPROVIDER handle; the caller owns
// it until PTCloseProvider deletes it, so a handle may be closed only once.
struct QvPrintTicketProvider {
    std::wstring printer;
};

namespace {

std::atomic<bool> g_setThreadTokenFails{false};
std::atomic<DWORD> g_setThreadTokenError{0};
std::atomic<HRESULT> g_openProviderFailure{S_OK};
// Providers opened and not yet closed: a successful open adds one, a close takes one off.
std::atomic<LONG> g_openProviders{0};
// Null means that the thread is not impersonating.
thread_local HANDLE t_threadToken = nullptr;

// Under a process-wide fault, a thread that ends while still impersonating is reported, so
// a sweep of injected failures can see the token that no error path cleared.
class TokenWatch {
public:
    void Arm() noexcept { m_armed = true; }
    ~TokenWatch()
    {
        // The token is a plain thread-local pointer without a destructor, so it can still be read
        // while the thread's other locals are torn down.
        if (m_armed && t_threadToken != nullptr) {
            std::fprintf(stderr, "fault injection: a thread ended impersonating\n");
        }
    }

private:
    bool m_armed = false;
};
thread_local TokenWatch t_tokenWatch;
thread_local HANDLE t_lastOpenToken = nullptr;

}  // namespace

extern "C" QV_API HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider)
try {
    if (provider == nullptr) {
        return E_INVALIDARG;
    }
    *provider = nullptr;
    if (printerName == nullptr || printerName[0] == L'\0' || version != 1) {
        return E_INVALIDARG;
    }
    // The default S_OK passes through; an injected failure returns here, before anything is
    // allocated or counted, with *provider already null.
    QV_RETURN_IF_FAILED(g_openProviderFailure.load());
    auto* opened = new (std::nothrow) QvPrintTicketProvider;
    if (opened == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The copy of the name can throw while only a raw pointer holds the object, so it is freed
    // here; the outer handler cannot reach it.
    try {
        opened->printer = printerName;
    } catch (...) {
        delete opened;
        return E_OUTOFMEMORY;
    }
    // Keeps the token the opening thread had at this moment, so it can still be queried after the
    // thread reverts.
    t_lastOpenToken = t_threadToken;
    ++g_openProviders;
    *provider = opened;
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" QV_API HRESULT PTCloseProvider(HPTPROVIDER provider)
try {
    if (provider == nullptr) {
        return E_HANDLE;
    }
    delete provider;
    --g_openProviders;
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" QV_API BOOL SetThreadToken(HANDLE* thread, HANDLE token)
{
    if (thread != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only setting a token can be made to fail. Clearing it with null gets past this test, so an
    // error path can still revert under injected faults.
    if (token != nullptr && (g_setThreadTokenFails.load() || qv::detail::ShouldFail(QV_FAULT_THREAD_TOKEN))) {
        SetLastError(g_setThreadTokenFails.load() ? g_setThreadTokenError.load() : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    t_threadToken = token;
    if (token != nullptr && qv::detail::ProcessFaultActive()) {
        t_tokenWatch.Arm();
    }
    return TRUE;
}

extern "C" QV_API void QvInjectSetThreadTokenFailure(BOOL fail, DWORD lastError)
{
    // The error is stored before the flag, so a thread that sees the new flag also finds its
    // error.
    g_setThreadTokenError.store(lastError);
    g_setThreadTokenFails.store(fail != FALSE);
}
extern "C" QV_API void QvInjectPTOpenProviderFailure(HRESULT hr) { g_openProviderFailure.store(hr); }
extern "C" QV_API HANDLE QvGetThreadToken() { return t_threadToken; }
extern "C" QV_API HANDLE QvLastPTOpenProviderToken() { return t_lastOpenToken; }
extern "C" QV_API LONG QvOpenPTProviderCount() { return g_openProviders.load(); }
