// The IStream face of a pipeline read stream: reads and seeks pass through, Stat reports the
// length without moving the position, and nothing else is offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "exception/HresultError.h"
#include "io/PrintReadStreamToIStream.h"
#include "qv/combase.h"
#include "qv/comobject.h"

namespace {

using quilvane::PrintReadStreamToIStream;

// A read stream over fixed bytes that counts the calls it gets.
class CountingReadStream final : public QvComObject<CountingReadStream, IPrintReadStream> {
public:
    explicit CountingReadStream(std::string bytes) : m_bytes(std::move(bytes)) {}

    // The call is counted before the failure switch is looked at, so failed seeks count too.
    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override
    {
        ++seeks;
        if (failSeek) {
            return STG_E_SEEKERROR;
        }
        // An origin other than SET or CUR is taken as the end of the data.
        const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_position)
                                                          : static_cast<LONGLONG>(m_bytes.size());
        // Targets outside the data are clamped to its bounds and do not fail. With 10 bytes, a
        // move of -2 from the end gives 10 - 2 = 8.
        m_position = static_cast<size_t>(std::clamp<LONGLONG>(base + move, 0, m_bytes.size()));
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }
    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        ++reads;
        // Never more than what is left, so a read at the end copies 0 bytes, sets the end flag and
        // still returns S_OK.
        const size_t count = std::min<size_t>(requested, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        *read = static_cast<ULONG>(count);
        *endOfFile = m_position == m_bytes.size();
        return S_OK;
    }
    size_t Position() const { return m_position; }

    int reads = 0;
    int seeks = 0;
    bool failSeek = false;

private:
    // A private destructor keeps the object off the stack; its life is ruled by the reference
    // count.
    ~CountingReadStream() = default;
    std::string m_bytes;
    size_t m_position = 0;
};

// Puts the adapter over a ten-byte source. Attach takes over the reference each new object starts
// with, and m_source stays typed as the concrete class so that tests can read its counters and
// make its seeks fail.
class PrintReadStreamToIStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_source.Attach(new CountingReadStream("0123456789"));
        m_stream.Attach(new PrintReadStreamToIStream(m_source.Get()));
    }
    ComPtr<CountingReadStream> m_source;
    ComPtr<IStream> m_stream;
};

TEST_F(PrintReadStreamToIStreamTest, ReadsAndSeeksPassThrough)
{
    char buffer[4] = {};
    // Starts at 99 so that the later zero must have been written by Read itself.
    ULONG read = 99;
    EXPECT_EQ(m_stream->Read(buffer, 0, &read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(m_source->reads, 0) << "a read of nothing does not reach the source";
    EXPECT_EQ(m_stream->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "0123");
    // A missing buffer or a missing count is rejected once the request is larger than zero.
    EXPECT_EQ(m_stream->Read(nullptr, 4, &read), E_POINTER);
    EXPECT_EQ(m_stream->Read(buffer, 4, nullptr), E_POINTER);

    LARGE_INTEGER move{};
    // The same move is used twice: -2 from the end of 10 bytes lands on 8, then -2 from there
    // lands on 6.
    move.QuadPart = -2;
    ULARGE_INTEGER position{};
    EXPECT_EQ(m_stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 8u);
    EXPECT_EQ(m_stream->Seek(move, STREAM_SEEK_CUR, nullptr), S_OK);
    EXPECT_EQ(m_source->Position(), 6u);
    m_source->failSeek = true;
    // A marker value, which must survive the failed seek below.
    position.QuadPart = 77;
    EXPECT_EQ(m_stream->Seek(move, STREAM_SEEK_SET, &position), STG_E_SEEKERROR);
    EXPECT_EQ(position.QuadPart, 77u) << "a failed seek reports no position";
}

TEST_F(PrintReadStreamToIStreamTest, StatReportsTheLengthAndKeepsThePosition)
{
    char buffer[3];
    ULONG read = 0;
    // Moves the source to 3 first, so that a Stat which measured the length and forgot to go back
    // would be noticed.
    ASSERT_EQ(m_stream->Read(buffer, 3, &read), S_OK);
    STATSTG stat{};
    ASSERT_EQ(m_stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::wstring(stat.pwcsName), L"PrintReadStream");
    // The name was allocated for the caller, who has to free it with the COM task allocator.
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.grfMode, 0x20u);
    EXPECT_EQ(stat.grfLocksSupported, 1u);
    EXPECT_EQ(m_source->Position(), 3u);

    // The length is measured once; any non-zero flag leaves the name out.
    const int seeks = m_source->seeks;
    for (const DWORD flags : {1u, 2u, 0x80u}) {
        // The structure is reused and still holds the pointer freed above, so a null name proves
        // that Stat overwrites the field even when it leaves the name out.
        ASSERT_EQ(m_stream->Stat(&stat, flags), S_OK);
        EXPECT_EQ(stat.pwcsName, nullptr);
        EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    }
    EXPECT_EQ(m_source->seeks, seeks);
    EXPECT_EQ(m_stream->Stat(nullptr, 0), E_POINTER);
}

TEST_F(PrintReadStreamToIStreamTest, AFailingSeekFailsStat)
{
    // No length has been measured yet in this test, so Stat must seek and meets the failure. After
    // one successful Stat the stored length would be used and no seek would happen.
    m_source->failSeek = true;
    STATSTG stat{};
    EXPECT_EQ(m_stream->Stat(&stat, STATFLAG_NONAME), STG_E_SEEKERROR);
}

TEST_F(PrintReadStreamToIStreamTest, OffersNothingButReading)
{
    // The arguments hardly matter here: each of these methods answers E_NOTIMPL, even CopyTo with
    // a null target.
    ULARGE_INTEGER size{};
    ULONG written = 0;
    ComPtr<IStream> clone;
    EXPECT_EQ(m_stream->Write("x", 1, &written), E_NOTIMPL);
    EXPECT_EQ(m_stream->SetSize(size), E_NOTIMPL);
    EXPECT_EQ(m_stream->CopyTo(nullptr, size, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_stream->Commit(0), E_NOTIMPL);
    EXPECT_EQ(m_stream->Revert(), E_NOTIMPL);
    EXPECT_EQ(m_stream->LockRegion(size, size, 0), E_NOTIMPL);
    EXPECT_EQ(m_stream->UnlockRegion(size, size, 0), E_NOTIMPL);
    EXPECT_EQ(m_stream->Clone(clone.put()), E_NOTIMPL);

    ComPtr<ISequentialStream> sequential;
    // IStream derives from ISequentialStream, yet a query for the base interface is refused. Code
    // that needs it must use the IStream pointer directly.
    EXPECT_EQ(m_stream->QueryInterface(IID_ISequentialStream, sequential.put_void()), E_NOINTERFACE);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(m_stream->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(m_stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
}

TEST(PrintReadStreamToIStream, NeedsAStream)
{
    try {
        ComPtr<IStream> stream;
        // The constructor throws before Attach is reached, and the language frees the memory of
        // the unfinished object, so nothing is left to release.
        stream.Attach(new PrintReadStreamToIStream(nullptr));
        FAIL() << "expected an HresultError";
    } catch (const base::exception::HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_POINTER);
    }
}

}  // namespace
