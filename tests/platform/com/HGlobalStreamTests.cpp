/*
 * Checks the IStream that is laid over a global memory block: growth, seeking, cloning, copying,
 * failure and who owns the block. Helpers build the 64-bit offsets, create an empty stream and
 * drain a stream from its current position. That position is shared by reads and writes, so most
 * tests rewind after writing and before reading back. The fixture alias adds a leak check, and a
 * final test without it verifies the live object count directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LeakCheck.h"
#include "qv/comptr.h"
#include "qv/faultinject.h"
#include "qv/memory.h"

namespace {

using HGlobalStream = qvtest::LeakCheckedTest;

// The argument is a union, so it cannot be written as a plain number at the call.
LARGE_INTEGER Offset(LONGLONG value)
{
    LARGE_INTEGER offset;
    offset.QuadPart = value;
    return offset;
}

ULARGE_INTEGER Size(ULONGLONG value)
{
    ULARGE_INTEGER size;
    size.QuadPart = value;
    return size;
}

// Reading starts at the current position and leaves the stream at its end, so callers seek first.
// The end is a successful read of 0 bytes: twelve bytes arrive as 7, then 5, then 0. Appending by
// count keeps zero bytes in the text.
std::string ReadAll(IStream* stream)
{
    std::string text;
    char buffer[7];  // a small buffer, so reads take several calls
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

ComPtr<IStream> NewStream()
{
    ComPtr<IStream> stream;
    // A null handle makes the stream allocate its own block, and TRUE lets it free that block.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    return stream;
}

TEST_F(HGlobalStream, WritesGrowTheStreamAndReadsComeBack)
{
    auto stream = NewStream();
    ULONG written = 0;
    ASSERT_EQ(stream->Write("hello, world", 12, &written), S_OK);
    EXPECT_EQ(written, 12u);
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(Offset(0), STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 0u);
    EXPECT_EQ(ReadAll(stream.Get()), "hello, world");
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 12u);
    EXPECT_EQ(stat.pwcsName, nullptr);
}

TEST_F(HGlobalStream, SeekMovesFromEachOriginAndRefusesNegativePositions)
{
    auto stream = NewStream();
    stream->Write("0123456789", 10, nullptr);
    struct Case {
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG position;
    };
    // The cases run in order on one stream, each starting where the one before ended. From 3,
    // moving by 2 gives 5; one back from the end at 10 gives 9; eleven back would be -1, so it is
    // refused and the position stays 9.
    const Case cases[] = {
        {3, STREAM_SEEK_SET, S_OK, 3},    {2, STREAM_SEEK_CUR, S_OK, 5},
        {-1, STREAM_SEEK_END, S_OK, 9},   {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 9},
        {5, 7, STG_E_INVALIDFUNCTION, 9}, {20, STREAM_SEEK_SET, S_OK, 20},  // past the end: reads give nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream->Seek(Offset(c.move), c.origin, nullptr), c.hr) << c.move << " from " << c.origin;
        ULARGE_INTEGER position{};
        // Moving by 0 from the current position reads the position without changing it.
        stream->Seek(Offset(0), STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position.QuadPart, c.position) << c.move << " from " << c.origin;
    }
    char byte = 0;
    // Starts at 1 to prove that the read at the end wrote the 0.
    ULONG got = 1;
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
}

TEST_F(HGlobalStream, WritingPastTheEndFillsTheGapWithZeros)
{
    auto stream = NewStream();
    // Seeking alone does not grow the stream. The one-byte write at offset 4 makes it five bytes
    // long.
    stream->Seek(Offset(4), STREAM_SEEK_SET, nullptr);
    stream->Write("x", 1, nullptr);
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    // The length is given because the constructor would otherwise stop at the first zero byte.
    EXPECT_EQ(ReadAll(stream.Get()), std::string("\0\0\0\0x", 5));
}

TEST_F(HGlobalStream, SetSizeTruncatesAndExtends)
{
    auto stream = NewStream();
    stream->Write("abcdef", 6, nullptr);
    ASSERT_EQ(stream->SetSize(Size(3)), S_OK);
    // Growing back to 5 must give zeros; the cut-off "de" may not reappear.
    ASSERT_EQ(stream->SetSize(Size(5)), S_OK);
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(stream.Get()), std::string("abc\0\0", 5));
}

TEST_F(HGlobalStream, ClonesShareTheBytesButNotThePosition)
{
    auto stream = NewStream();
    stream->Write("abcdef", 6, nullptr);
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(clone.Get()), "abcdef");
    // The original is still at 6, although the clone has read from 0. The new bytes land at 6 and
    // 7, just where the clone stopped, so its next read gives only them.
    stream->Write("gh", 2, nullptr);
    EXPECT_EQ(ReadAll(clone.Get()), "gh");
    stream.Reset();  // the block lives on with the clone
    clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(clone.Get()), "abcdefgh");
}

TEST_F(HGlobalStream, CopyToMovesBytesFromThePosition)
{
    auto source = NewStream();
    std::string bytes(200000, 'q');  // more than one internal chunk
    // A different first byte shows whether the copy really begins at offset 1.
    bytes[0] = 'a';
    source->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    source->Seek(Offset(1), STREAM_SEEK_SET, nullptr);
    auto target = NewStream();
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    // The requested size is the largest possible, so the copy ends with the source and reports the
    // 199,999 bytes it moved.
    ASSERT_EQ(source->CopyTo(target.Get(), Size(~0ULL), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, bytes.size() - 1);
    EXPECT_EQ(written.QuadPart, bytes.size() - 1);
    target->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(target.Get()), bytes.substr(1));
}

TEST_F(HGlobalStream, AFailedGrowthReportsMediumFullAndKeepsTheBytes)
{
    auto stream = NewStream();
    stream->Write("abc", 3, nullptr);
    {
        // The inner scope ends the fault before the stream is read back.
        QvFaultScope fault(QV_FAULT_ALLOCATION, 0, 1);
        std::string large(4096, 'x');
        EXPECT_EQ(stream->Write(large.data(), static_cast<ULONG>(large.size()), nullptr), STG_E_MEDIUMFULL);
    }
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(stream.Get()), "abc");
}

TEST_F(HGlobalStream, CallersBlockIsWrappedAndKeptOrFreedAsAsked)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(block), "xyz", 3);
    GlobalUnlock(block);
    {
        ComPtr<IStream> stream;
        // FALSE leaves the block with the caller, so it must outlive this stream and still have
        // its size afterwards.
        ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.put()), S_OK);
        EXPECT_EQ(ReadAll(stream.Get()), "xyz");
        HGLOBAL inside = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(stream.Get(), &inside), S_OK);
        EXPECT_EQ(inside, block);
    }
    EXPECT_EQ(GlobalSize(block), 3u) << "still the caller's";
    {
        ComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, stream.put()), S_OK);
    }
    // Getting the handle back means the free was refused, because the stream had already released
    // the block.
    EXPECT_EQ(GlobalFree(block), block) << "freed with the stream";
    int notABlock = 0;
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, TRUE, stream.put()), E_INVALIDARG);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

TEST_F(HGlobalStream, AnswersItsInterfacesOnly)
{
    auto stream = NewStream();
    ComPtr<ISequentialStream> sequential;
    EXPECT_EQ(stream.As(&sequential), S_OK);
    ComPtr<IClassFactory> other;
    EXPECT_EQ(stream.As(&other), E_NOINTERFACE);
    EXPECT_EQ(stream->LockRegion(Size(0), Size(1), 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Read(nullptr, 4, nullptr), STG_E_INVALIDPOINTER);
}

}  // namespace

namespace {

// Uses a plain TEST with its own starting count. Stream and clone count as one object each, the
// block they share adds nothing, and both must be reset before the final comparison.
TEST(HGlobalStreamLeakCheck, ALiveStreamIsCounted)
{
    const LONG before = QvLiveObjectCount();
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    EXPECT_EQ(QvLiveObjectCount(), before + 2);
    stream.Reset();
    clone.Reset();
    EXPECT_EQ(QvLiveObjectCount(), before);
}

}  // namespace
