// The part streams of the print filter pipeline.
#pragma once

#include "qv/unknown.h"

// Published identifiers: real pipeline configuration files name these.
QV_DECLARE_INTERFACE_ID(IPrintReadStream, 0x4d47a67c, 0x66cc, 0x4430, 0x85, 0x0e, 0xda, 0xf4, 0x66, 0xfe, 0x5b, 0xc4);
QV_DECLARE_INTERFACE_ID(IPrintWriteStream, 0x65bb7f1b, 0x371e, 0x4571, 0x8a, 0xc7, 0x91, 0x2f, 0x51, 0x0c, 0x1a, 0x38);

struct IPrintReadStream : IUnknown {
    // Moves the read position; origin is a STREAM_SEEK value.
    STDMETHOD(Seek)(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) = 0;
    // Reads up to cbRequested bytes; *pbEndOfFile is set once the stream has no more bytes.
    STDMETHOD(ReadBytes)(void* pvBuffer, ULONG cbRequested, ULONG* pcbRead, BOOL* pbEndOfFile) = 0;

protected:
    ~IPrintReadStream() = default;
};

struct IPrintWriteStream : IUnknown {
    STDMETHOD(WriteBytes)(const void* pvBuffer, ULONG cbBuffer, ULONG* pcbWritten) = 0;
    // Completes the part: nothing may be written after Close.
    STDMETHOD_(void, Close)() = 0;

protected:
    ~IPrintWriteStream() = default;
};
