// The part streams of the print filter pipeline. The SDK at hand has no declarations of the
// pipeline, so they are declared here from the published documentation: identifiers, base
// interfaces and method order as published.
#pragma once

#include "qv/unknown.h"

QV_DECLARE_INTERFACE_ID(IPrintReadStream, 0x4d47a67c, 0x66cc, 0x4430, 0x85, 0x0e, 0xda, 0xf4, 0x66, 0xfe, 0x5b, 0xc4);
QV_DECLARE_INTERFACE_ID(IPrintWriteStream, 0x65bb7f1b, 0x371e, 0x4571, 0x8a, 0xc7, 0x91, 0x2f, 0x51, 0x0c, 0x1a, 0x38);

struct IPrintReadStream : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadBytes(void* pvBuffer, ULONG cbRequested, ULONG* pcbRead,
                                                BOOL* pbEndOfFile) = 0;
};

struct IPrintWriteStream : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE WriteBytes(const void* pvBuffer, ULONG cbBuffer, ULONG* pcbWritten) = 0;
    virtual void STDMETHODCALLTYPE Close() = 0;
};
