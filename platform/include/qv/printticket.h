// The print ticket provider functions and the thread token.
//
// What the filter relies on is small: a provider handle that opens for a printer and
// closes again, and a token set on (and cleared from) the calling thread around the open.
#pragma once

#include "qv/base.h"

using HPTPROVIDER = struct QvPrintTicketProvider*;

extern "C" {
// Opens a provider for the printer. E_INVALIDARG for a null or empty name, a version other
// than 1 or a null output.
QV_API HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
// Releases the handle; E_HANDLE for a null one.
QV_API HRESULT PTCloseProvider(HPTPROVIDER provider);

// thread must be null (the calling thread; no other thread's token can be changed here).
// A null token ends the impersonation. FALSE with the last error set on failure.
QV_API BOOL SetThreadToken(HANDLE* thread, HANDLE token);

// Test hooks.
// While fail is set, every SetThreadToken that sets a token fails with lastError as the
// last error; clearing a token still succeeds, so a thread never stays impersonating.
QV_API void QvInjectSetThreadTokenFailure(BOOL fail, DWORD lastError);
// While hr is a failure, PTOpenProvider returns it.
QV_API void QvInjectPTOpenProviderFailure(HRESULT hr);
// The calling thread's token (null when it does not impersonate).
QV_API HANDLE QvGetThreadToken();
// The token the calling thread held at its last successful PTOpenProvider.
QV_API HANDLE QvLastPTOpenProviderToken();
// Providers opened and not yet closed, in the whole process.
QV_API LONG QvOpenPTProviderCount();
}
