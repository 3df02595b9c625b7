// The seekable IStream over a global memory block (CreateStreamOnHGlobal).
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "GlobalMemory.h"
#include "qv/comobject.h"
#include "qv/memory.h"
#include "qv/result.h"

namespace {

constexpr DWORD kReadWriteMode = 0x2;  // STGM_READWRITE
constexpr ULONG kCopyChunk = 64 * 1024;

// What every clone of one stream shares: the block and the lock that serialises access.
struct SharedBlock {
    HGLOBAL block = nullptr;
    bool deleteOnRelease = false;
    std::mutex lock;

    // Runs when the last stream holding the block goes away, so releasing one clone does not take
    // the memory from the others.
    ~SharedBlock()
    {
        if (deleteOnRelease) {
            GlobalFree(block);
        }
    }
};

// Each stream has its own position but shares the block and its lock with its clones. Methods that
// touch the memory, its size or the position take that lock. It is not recursive, so a method that
// holds it must not call another one that takes it.
class HGlobalStream final : public QvComObject<HGlobalStream, IStream, ISequentialStream> {
public:
    HGlobalStream(std::shared_ptr<SharedBlock> shared, ULONGLONG position) noexcept
        : m_shared(std::move(shared)), m_position(position)
    {}

    // Needs no lock: the handle is set before the first stream exists and is not reassigned
    // afterwards.
    HGLOBAL Block() const noexcept { return m_shared->block; }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    try {
        // Cleared first, so that the early error returns report zero bytes.
        if (pcbRead != nullptr) {
            *pcbRead = 0;
        }
        if (pv == nullptr && cb != 0) {
            return STG_E_INVALIDPOINTER;
        }
        std::lock_guard guard(m_shared->lock);
        const SIZE_T size = GlobalSize(Block());
        ULONG count = 0;
        // Also keeps the subtraction below from wrapping when the position lies past the end. With
        // 10 bytes, position 8 and cb 5, count becomes 2; at or past the end it stays 0 and the
        // call still succeeds.
        if (m_position < size) {
            count = static_cast<ULONG>(std::min<ULONGLONG>(cb, size - m_position));
            // The address holds only until the unlock, since a later Write or SetSize may move the
            // block. It is therefore fetched anew for each access.
            auto* data = static_cast<unsigned char*>(GlobalLock(Block()));
            std::memcpy(pv, data + m_position, count);
            GlobalUnlock(Block());
        }
        m_position += count;
        if (pcbRead != nullptr) {
            *pcbRead = count;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    try {
        if (pcbWritten != nullptr) {
            *pcbWritten = 0;
        }
        if (pv == nullptr && cb != 0) {
            return STG_E_INVALIDPOINTER;
        }
        // Returns before the growth below, so an empty write past the end does not enlarge the
        // block.
        if (cb == 0) {
            return S_OK;
        }
        std::lock_guard guard(m_shared->lock);
        const ULONGLONG end = m_position + cb;
        // The first test catches a 64-bit wrap of the sum, the second an end that SIZE_T cannot
        // express.
        if (end < m_position || end > SIZE_MAX) {
            return STG_E_MEDIUMFULL;
        }
        // Zero-filling matters after a seek past the end: with 4 bytes, position 6 and cb 2, the
        // block grows to 8 and bytes 4 and 5 read as zero. On failure the position has not moved.
        if (end > GlobalSize(Block()) &&
            GlobalReAlloc(Block(), static_cast<SIZE_T>(end), GMEM_MOVEABLE | GMEM_ZEROINIT) == nullptr) {
            return STG_E_MEDIUMFULL;
        }
        auto* data = static_cast<unsigned char*>(GlobalLock(Block()));
        std::memcpy(data + m_position, pv, cb);
        GlobalUnlock(Block());
        m_position = end;
        if (pcbWritten != nullptr) {
            *pcbWritten = cb;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override
    try {
        std::lock_guard guard(m_shared->lock);
        ULONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = m_position; break;
        case STREAM_SEEK_END: base = GlobalSize(Block()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG move = dlibMove.QuadPart;
        // Computes the size of a negative move without negating the smallest LONGLONG, which would
        // overflow. From base 10, a move of -10 gives 9 + 1 = 10 and is allowed; -11 gives 11 and
        // is refused. A position past the end is accepted.
        if ((move < 0 && static_cast<ULONGLONG>(-(move + 1)) + 1 > base) ||
            (move > 0 && base + static_cast<ULONGLONG>(move) < base)) {
            return STG_E_INVALIDFUNCTION;
        }
        // A negative move becomes a large unsigned number, and the addition wraps round to the
        // intended subtraction.
        m_position = base + static_cast<ULONGLONG>(move);
        if (plibNewPosition != nullptr) {
            plibNewPosition->QuadPart = m_position;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override
    try {
        if (libNewSize.QuadPart > SIZE_MAX) {
            return STG_E_MEDIUMFULL;
        }
        std::lock_guard guard(m_shared->lock);
        // The position stays as it is. After shrinking it may lie past the end, where Read returns
        // no bytes and Write grows the block again.
        if (GlobalReAlloc(Block(), static_cast<SIZE_T>(libNewSize.QuadPart), GMEM_MOVEABLE | GMEM_ZEROINIT) ==
            nullptr) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

    // Goes through a bounce buffer, so the target may be a clone of this stream.
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override
    try {
        if (pstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyChunk]);
        if (!buffer) {
            return E_OUTOFMEMORY;
        }
        ULONGLONG totalRead = 0;
        ULONGLONG totalWritten = 0;
        HRESULT hr = S_OK;
        // The lock is not held across the loop; Read and the target's Write each take it for
        // themselves. Holding it here would deadlock when the target is a clone. A request for
        // 100000 bytes runs as 65536 and then 34464.
        while (totalRead < cb.QuadPart) {
            ULONG got = 0;
            hr = Read(buffer.get(), static_cast<ULONG>(std::min<ULONGLONG>(kCopyChunk, cb.QuadPart - totalRead)), &got);
            // Zero bytes read means the end of this stream, which counts as success even if fewer
            // than cb bytes were copied.
            if (FAILED(hr) || got == 0) {
                break;
            }
            totalRead += got;
            ULONG put = 0;
            hr = pstm->Write(buffer.get(), got, &put);
            totalWritten += put;
            if (FAILED(hr)) {
                break;
            }
        }
        // Reported after a failure too, so the caller can tell how far the copy came.
        if (pcbRead != nullptr) {
            pcbRead->QuadPart = totalRead;
        }
        if (pcbWritten != nullptr) {
            pcbWritten->QuadPart = totalWritten;
        }
        return FAILED(hr) ? hr : S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Commit(DWORD) override
    try {
        // Writes go straight into the block, so there is nothing left to flush.
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP Revert() override
    try {
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    try {
        return STG_E_INVALIDFUNCTION;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    try {
        return STG_E_INVALIDFUNCTION;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override
    try {
        if (pstatstg == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        std::lock_guard guard(m_shared->lock);
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STREAM;  // memory streams have no name
        pstatstg->cbSize.QuadPart = GlobalSize(Block());
        pstatstg->grfMode = kReadWriteMode;
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP Clone(IStream** ppstm) override
    try {
        if (ppstm == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // Only the position needs the lock; the clone starts there and then moves independently.
        ULONGLONG position = 0;
        {
            std::lock_guard guard(m_shared->lock);
            position = m_position;
        }
        *ppstm = new (std::nothrow) HGlobalStream(m_shared, position);
        return *ppstm == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    QV_CATCH_RETURN()

private:
    // Private, so outside code cannot delete a stream directly or place one on the stack.
    ~HGlobalStream() = default;

    std::shared_ptr<SharedBlock> m_shared;
    ULONGLONG m_position;  // guarded by the shared lock
};

}  // namespace

extern "C" HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream)
try {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    const bool ownBlock = block == nullptr;
    if (ownBlock) {
        // Starts with zero bytes; the first Write or SetSize gives the block its size.
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (block == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if (!qv::detail::IsGlobalBlock(block)) {
        return E_INVALIDARG;
    }
    std::shared_ptr<SharedBlock> shared;
    // Caught here rather than by the handler at the end, because a block allocated above would
    // otherwise leak.
    try {
        shared = std::make_shared<SharedBlock>();
    } catch (...) {
        if (ownBlock) {
            GlobalFree(block);
        }
        return E_OUTOFMEMORY;
    }
    shared->block = block;
    shared->deleteOnRelease = deleteOnRelease != FALSE;
    *stream = new (std::nothrow) HGlobalStream(shared, 0);
    if (*stream == nullptr) {
        // The shared state dies on return and frees the block only if it was allocated here.
        shared->deleteOnRelease = ownBlock;  // a block of the caller stays the caller's
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block)
try {
    if (block == nullptr) {
        return E_INVALIDARG;
    }
    *block = nullptr;
    // The cast gives null for a null stream as well as for another implementation of IStream, so
    // both are refused.
    auto* ours = dynamic_cast<HGlobalStream*>(stream);
    if (ours == nullptr) {
        return E_INVALIDARG;
    }
    *block = ours->Block();
    return S_OK;
}
QV_CATCH_RETURN()
