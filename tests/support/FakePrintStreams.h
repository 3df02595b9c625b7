// Fake pipeline part streams: a read stream over fixed bytes that can deliver them in short
// pieces or fail, and a write stream that records every WriteBytes call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "qv/printstream.h"

namespace qvtest {

// Supplies the three IUnknown methods for one interface. The count starts at 1 for the test
// itself, so References() is back at 1 once the code under test has released everything it took.
template <class Interface>
class FakeUnknown : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == QvIidOf<Interface>()) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Lives on the test's stack: the count only shows who still holds a reference.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    ULONG References() const { return m_refs; }

private:
    std::atomic<ULONG> m_refs{1};
};

class FakeReadStream final : public FakeUnknown<IPrintReadStream> {
public:
    // By default largestRead sets no limit. With 10 bytes and a limit of 4, successive large reads
    // deliver 4, 4 and 2 bytes.
    explicit FakeReadStream(std::string bytes, ULONG largestRead = ~0u)
        : m_bytes(std::move(bytes)), m_largest(largestRead)
    {}

    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override
    {
        if (failSeek) {
            return E_FAIL;
        }
        // Origin 0 counts from the start and 1 from the current position; any other value counts
        // from the end.
        const LONGLONG base = origin == 0   ? 0
                              : origin == 1 ? static_cast<LONGLONG>(m_position)
                                            : static_cast<LONGLONG>(m_bytes.size());
        // A negative target is refused before m_position changes, so a failed seek leaves the
        // stream where it was.
        if (base + move < 0) {
            return E_INVALIDARG;
        }
        m_position = static_cast<std::size_t>(base + move);
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }

    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        ++readCalls;
        // With failReadAt at 2, calls 1 and 2 work and the third and later ones fail; 0 fails the
        // first, and a negative value turns this off. A failing call leaves both out parameters
        // untouched.
        if (failReadAt >= 0 && readCalls > failReadAt) {
            return E_ACCESSDENIED;
        }
        // Seek accepts positions past the end; without the comparison the unsigned subtraction
        // would wrap to a huge count.
        const std::size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const std::size_t count = std::min<std::size_t>({left, requested, m_largest});
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        // The end is reported together with the last bytes, not by an extra empty read: the final
        // 2 of those 10 bytes arrive with TRUE.
        m_position += count;
        *read = static_cast<ULONG>(count);
        *endOfFile = m_position >= m_bytes.size() ? TRUE : FALSE;
        return S_OK;
    }

    int readCalls = 0;
    int failReadAt = -1;  // calls after this many fail
    bool failSeek = false;

private:
    std::string m_bytes;
    ULONG m_largest;
    std::size_t m_position = 0;
};

class FakeWriteStream final : public FakeUnknown<IPrintWriteStream> {
public:
    STDMETHODIMP WriteBytes(const void* buffer, ULONG count, ULONG* written) override
    {
        // Recorded before the failure check and with the size asked for, so failed and shortened
        // calls show here too.
        calls.push_back(count);
        if (fail) {
            *written = 0;
            return E_FAIL;
        }
        // A short write still returns S_OK: a count of 10 with acceptAtMost at 4 stores 4, and
        // only *written tells the caller.
        const ULONG accepted = std::min(count, acceptAtMost);
        bytes.append(static_cast<const char*>(buffer), accepted);
        *written = accepted;
        return S_OK;
    }
    STDMETHODIMP_(void) Close() override { closed = true; }

    std::string bytes;
    std::vector<ULONG> calls;
    bool fail = false;
    bool closed = false;
    ULONG acceptAtMost = ~0u;
};

}  // namespace qvtest
