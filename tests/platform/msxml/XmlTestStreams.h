// Streams and handlers the XML parser tests feed and observe.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "qv/combase.h"
#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/msxml.h"

namespace qvtest {

// COM initialised on the test's thread for the scope.
class ComScope {
public:
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
    // A copy would call CoUninitialize a second time for a single CoInitializeEx.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// Decides how a TestStream answers a query for IStream: SequentialOnly refuses it, Full leaves it
// to the normal lookup. Reading works the same for both.
enum class StreamKind { Full, SequentialOnly };

// A stream over fixed bytes that records how it is read and can fail on demand.
class TestStream final : public QvComObject<TestStream, IStream, ISequentialStream> {
public:
    static ComPtr<TestStream> Make(std::string bytes, StreamKind kind = StreamKind::Full)
    {
        ComPtr<TestStream> stream;
        stream.Attach(new TestStream(std::move(bytes), kind));
        return stream;
    }

    // The nth read (from 1) fails with hr.
    void FailRead(int nth, HRESULT hr)
    {
        // Read compares this for equality, so exactly one read fails and a later one carries on
        // from the same position. The default of 0 matches no read, as counting starts at 1.
        m_failAt = nth;
        m_failure = hr;
    }
    ULONG LargestRequest() const { return m_largestRequest; }
    int Reads() const { return m_reads; }
    // A VT_UNKNOWN variant holding this stream (no reference of its own).
    VARIANT AsVariant()
    {
        // The caller must keep the stream alive while the variant is in use and must not clear the
        // variant, which would release a reference that was never added.
        VARIANT v{};
        v.vt = VT_UNKNOWN;
        // Both kinds hand out the same pointer; the difference shows only when the receiver
        // queries it for an interface.
        v.punkVal = static_cast<IStream*>(this);
        return v;
    }

    // A sequential-only stream refuses IStream.
    IUnknown* FindInterface(REFIID riid) noexcept
    {
        // The && binds before the ?:, so nullptr is returned only for IID_IStream on a
        // sequential-only stream. Every other request goes to FindListed.
        return riid == IID_IStream && m_kind != StreamKind::Full ? nullptr : FindListed(riid);
    }
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // Both counters are updated before the failure check, so a failing read is included in
        // Reads() and LargestRequest().
        ++m_reads;
        m_largestRequest = std::max(m_largestRequest, cb);
        if (m_reads == m_failAt) {
            // Leaves the buffer, the byte count and the position untouched.
            return m_failure;
        }
        // m_position never exceeds the size, so the subtraction cannot wrap. With 9 bytes,
        // position 6 and a request for 8, count is 3; at the end of the data it is 0.
        const size_t count = std::min<size_t>(cb, m_bytes.size() - m_position);
        std::memcpy(pv, m_bytes.data() + m_position, count);
        m_position += count;
        *pcbRead = static_cast<ULONG>(count);
        // A short read, including one of 0 bytes at the end, succeeds with S_FALSE; only a full
        // one returns S_OK.
        return count < cb ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        // Any origin other than SET and CUR counts from the end of the data.
        const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_position)
                                                          : static_cast<LONGLONG>(m_bytes.size());
        // Clamping keeps the position within 0 to the size, which Read relies on. From position 4,
        // a relative move of -6 gives -2 and ends at 0, with S_OK.
        m_position = static_cast<size_t>(std::clamp<LONGLONG>(base + move.QuadPart, 0, m_bytes.size()));
        // The caller may pass null when the new position is not wanted.
        if (position != nullptr) {
            position->QuadPart = m_position;
        }
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    TestStream(std::string bytes, StreamKind kind) : m_bytes(std::move(bytes)), m_kind(kind) {}
    ~TestStream() = default;

    std::string m_bytes;
    StreamKind m_kind;
    size_t m_position = 0;
    int m_reads = 0;
    int m_failAt = 0;
    HRESULT m_failure = S_OK;
    ULONG m_largestRequest = 0;
};

// UTF-16 with a byte order mark, from ASCII text.
inline std::string Utf16(const std::string& ascii, bool bigEndian)
{
    // The mark is U+FEFF in the chosen byte order: FE FF for big-endian, FF FE for little-endian.
    std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    // Each input byte becomes one 16-bit unit with a zero high byte: '<' is 00 3C big-endian and
    // 3C 00 little-endian. A multi-byte UTF-8 character would be widened byte by byte, hence the
    // ASCII rule.
    for (const char c : ascii) {
        if (bigEndian) {
            out.push_back('\0');
            out.push_back(c);
        } else {
            out.push_back(c);
            out.push_back('\0');
        }
    }
    return out;
}

// Elements nested inside one another: 2 gives <a><a></a></a>, and 0 gives an empty string.
inline std::string Nested(size_t levels)
{
    std::string markup;
    // A level takes 3 + 4 = 7 bytes, so 8 leaves room to spare and the string does not reallocate
    // while it grows.
    markup.reserve(levels * 8);
    for (size_t i = 0; i < levels; ++i) {
        markup += "<a>";
    }
    for (size_t i = 0; i < levels; ++i) {
        markup += "</a>";
    }
    return markup;
}

// Markup that is refused or broken, with what it shows.
struct BadMarkup {
    // Printed when an expectation fails, to tell which case it was.
    const char* what;
    // A std::string and not a C string, because the UTF-16 case contains zero bytes.
    std::string bytes;
};

// Mixes broken markup with documents that are well formed but must still be refused, such as
// "<!DOCTYPE r><r/>". The nesting case fails only while the depth limit is below 100000, so a test
// that raises the limit must not leave it raised.
inline std::vector<BadMarkup> BadMarkupCases()
{
    // Two entries rest on arithmetic. In the entity chain each level repeats the one before ten
    // times, so lol9 would expand to 10^9 copies of a three-letter word. The truncated UTF-16
    // keeps 9 of 16 bytes: the mark, three whole characters and half of the fourth.
    return {
        {"empty", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"truncated", "<root><child a=\"1\"/><chi"},
        {"unclosed root", "<root><child/>"},
        {"mismatched end tag", "<root><a></b></root>"},
        {"two roots", "<a/><b/>"},
        {"unquoted attribute", "<root a=1/>"},
        {"duplicate attribute", "<root a=\"1\" a=\"2\"/>"},
        {"undeclared entity", "<root>&nope;</root>"},
        {"billion laughs", "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                           "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                           "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
                           "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
                           "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
                           "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
                           "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
                           "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
                           "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
                           "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
                           "<lolz>&lol9;</lolz>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"external document type", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>"},
        {"empty document type", "<!DOCTYPE r><r/>"},
        {"invalid UTF-8", "<root a=\"\xC3\x28\"/>"},
        {"overlong UTF-8", "<root>\xC0\xAF</root>"},
        {"Latin-1 bytes declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>caf\xE9</root>"},
        {"UTF-16 truncated mid character", Utf16("<root/>", false).substr(0, 9)},
        {"nesting beyond the limit", Nested(100000)},
    };
}

}  // namespace qvtest
