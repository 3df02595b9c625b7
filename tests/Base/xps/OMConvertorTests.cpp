/*
 * Checks the two ways of turning a pipeline read stream into an IStream: ToMemoryStream, which
 * copies the whole source, and ToDecoderStream, which copies small parts but reads large ones in
 * place. The fake source limits the size of its reads, counts them and fails on request. Results
 * are read back through ReadAll, and RaisedBy turns an exception into a code that can be compared.
 */
#include <gtest/gtest.h>

#include "FakePrintStreams.h"
#include "exception/HresultError.h"
#include "qv/faultinject.h"
#include "xps/OMConvertor.h"

namespace {

using quilvane::ToMemoryStream;

// Reads from the current position, not from the start, in pieces of up to 64 bytes. A failed read
// ends the loop just as the end of the data does, so the caller sees a shorter text and no error.
std::string ReadAll(IStream* stream)
{
    std::string text;
    char buffer[64];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

TEST(ToMemoryStream, CopiesEveryByteInOrderFromShortReads)
{
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        // The pattern runs through all 256 byte values before it repeats, zeros included, so lost,
        // swapped or zero-terminated pieces show up.
        bytes += static_cast<char>(i * 7);
    }
    // For 3000 bytes, pieces of 1 need 3000 data reads and pieces of 13 need 231, while 4096 is
    // more than the source holds.
    for (ULONG piece : {1u, 13u, 4096u}) {
        qvtest::FakeReadStream source(bytes, piece);
        source.Seek(100, 0, nullptr);  // wherever the source was, the copy starts at 0
        auto stream = ToMemoryStream(&source);
        ULARGE_INTEGER position{};
        LARGE_INTEGER zero{};
        // Moving by zero from the current place only reports the position; it has to come before
        // ReadAll, which moves to the end.
        stream->Seek(zero, STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position.QuadPart, 0u);
        EXPECT_EQ(ReadAll(stream.Get()), bytes) << "piece " << piece;
    }
}

TEST(ToMemoryStream, EmptySourceGivesAnEmptyStream)
{
    qvtest::FakeReadStream source("");
    auto stream = ToMemoryStream(&source);
    STATSTG stat{};
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(stat.cbSize.QuadPart, 0u);
}

// S_OK stands for "nothing was raised"; an exception of another type passes through and fails the
// test.
HRESULT RaisedBy(IPrintReadStream* source)
{
    try {
        ToMemoryStream(source);
    } catch (const base::exception::HresultError& error) {
        return error.GetHresult();
    }
    return S_OK;
}

TEST(ToMemoryStream, FailuresRaiseHresultErrors)
{
    qvtest::FakeReadStream unseekable("abc");
    unseekable.failSeek = true;
    EXPECT_EQ(RaisedBy(&unseekable), E_FAIL);
    qvtest::FakeReadStream unreadable("abcdef", 2);
    unreadable.failReadAt = 1;
    EXPECT_EQ(RaisedBy(&unreadable), E_ACCESSDENIED);
    qvtest::FakeReadStream source("abc");
    // Opened last, so that neither the two earlier copies nor the making of the sources runs under
    // the allocation fault.
    QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
    EXPECT_EQ(RaisedBy(&source), E_OUTOFMEMORY);
}

}  // namespace

namespace {

// A part above the copy size is read where it lies: nothing is copied up front, and moves
// anywhere in it read the right bytes. Smaller parts are still copied whole.
TEST(ToDecoderStream, ReadsALargePartInPlaceAndCopiesSmallOnes)
{
    std::string large(static_cast<std::size_t>(quilvane::kDecoderCopyBytes) + 4096, '\0');
    for (std::size_t i = 0; i < large.size(); i += 4096) {
        // Marks the first byte of each 4096-byte block with its block number, so byte 40960 holds
        // 10 and a read from the wrong block is noticed.
        large[i] = static_cast<char>(i / 4096);
    }
    qvtest::FakeReadStream source(large);
    ComPtr<IStream> stream = quilvane::ToDecoderStream(&source);
    ASSERT_TRUE(stream);
    // Checked before anything is read through the stream, since later reads go to the source and
    // would raise the count.
    EXPECT_EQ(source.readCalls, 0) << "no copy of a large part";
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, large.size());
    // Near the end, back to the start, then forward again: a stream that merely read on in
    // sequence would return wrong bytes.
    for (std::size_t at : {large.size() - 4096, std::size_t{0}, std::size_t{40960}}) {
        LARGE_INTEGER move;
        move.QuadPart = static_cast<LONGLONG>(at);
        ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
        char byte = 0;
        ULONG got = 0;
        ASSERT_EQ(stream->Read(&byte, 1, &got), S_OK);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(byte, large[at]) << at;
    }

    qvtest::FakeReadStream small(std::string(1000, 'x'));
    ComPtr<IStream> copy = quilvane::ToDecoderStream(&small);
    ASSERT_TRUE(copy);
    // Nothing has been read from the copy yet, so these reads were made while it was created.
    EXPECT_GT(small.readCalls, 0);
    EXPECT_EQ(ReadAll(copy.Get()), std::string(1000, 'x'));
}

}  // namespace
