// IUnknown, IClassFactory and the stream interfaces shared by every subsystem.
#pragma once

#include "qv/guid.h"

// Identifiers are this platform's own values; only the pipeline interfaces that appear in
// driver configuration files carry published ones (see qv/printstream.h).
QV_DECLARE_INTERFACE_ID(IUnknown, 0x51a1f000, 0x7c3e, 0x4b10, 0x9a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
// The ids here differ only in their last byte, 1 for IUnknown up to 4 for IStream; a new interface
// needs an unused one, or QueryInterface could not tell the two apart.
QV_DECLARE_INTERFACE_ID(IClassFactory, 0x51a1f000, 0x7c3e, 0x4b10, 0x9a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(ISequentialStream, 0x51a1f000, 0x7c3e, 0x4b10, 0x9a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(IStream, 0x51a1f000, 0x7c3e, 0x4b10, 0x9a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

// Declaration order fixes the vtable slots, so reordering or inserting a method breaks callers
// built against the old layout. The destructor is not virtual and takes no slot.
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

protected:
    // Lifetime goes through Release; nobody deletes an interface pointer.
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    STDMETHOD(LockServer)(BOOL fLock) = 0;

protected:
    // Declared again in each derived interface because an implicit destructor would be public and
    // let delete compile on this pointer type.
    ~IClassFactory() = default;
};

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};

// Origins for Seek, whose move is signed: -10 from STREAM_SEEK_END in a 100-byte stream lands on
// 90, and a move of 0 from STREAM_SEEK_CUR just reports the position.
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };

struct STATSTG {
    // The caller of Stat frees the name with CoTaskMemFree.
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed, or null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// Its slots follow Read and Write, so an IStream pointer also serves where an ISequentialStream is
// wanted.
struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) = 0;
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
    STDMETHOD(Revert)() = 0;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    STDMETHOD(Clone)(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
