/*
 * Checks a read-only sequential stream laid over a print read stream. One Read may need several
 * ReadBytes calls: the adapter keeps asking until the request is full or the source ends, and its
 * result tells the two apart, S_OK for full and S_FALSE for short. The fake source can limit the
 * size of each piece, fail a read, and count calls and references.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakePrintStreams.h"
#include "io/SequentialReadStream.h"

namespace {

using quilvane::SequentialReadStream;

// Wraps a source for one test. Attach adopts the adapter's first reference, and the adapter takes
// its own reference on the source.
ComPtr<ISequentialStream> Over(IPrintReadStream* source)
{
    ComPtr<ISequentialStream> stream;
    stream.Attach(new SequentialReadStream(source));
    return stream;
}

TEST(SequentialReadStream, ShortSourceEndsWithSFalseAndStaysEnded)
{
    qvtest::FakeReadStream source("abcd");
    auto stream = Over(&source);
    char buffer[10] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(buffer, 10, &read), S_FALSE);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    const int callsSoFar = source.readCalls;
    // The end is remembered: a further read gives 0 bytes and S_FALSE without asking the source
    // again.
    EXPECT_EQ(stream->Read(buffer, 10, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(source.readCalls, callsSoFar) << "no ReadBytes after the end";
}

TEST(SequentialReadStream, ShortReadsAreJoinedUntilTheRequestIsFull)
{
    struct Case {
        ULONG piece;
        ULONG request;
    };
    const std::string bytes = "0123456789abcdefghij";
    // With pieces of 3 and a request of 7, the source is asked for 3 + 3 + 1 bytes. The 20 bytes
    // then arrive as 7, 7 and 6, the last with S_FALSE. With a request of 20, the first read is
    // full and a second, empty one ends the loop.
    for (const Case c : {Case{1, 7}, Case{3, 7}, Case{7, 7}, Case{4, 20}, Case{20, 5}}) {
        qvtest::FakeReadStream source(bytes, c.piece);
        auto stream = Over(&source);
        std::string all;
        HRESULT hr = S_OK;
        while (hr == S_OK) {
            std::string buffer(c.request, '\0');
            ULONG read = 0;
            hr = stream->Read(buffer.data(), c.request, &read);
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
            if (hr == S_OK) {
                EXPECT_EQ(read, c.request) << "a full request, piece " << c.piece;
            }
            // Only the reported count is appended, because the rest of the buffer is still zero
            // filling.
            all.append(buffer, 0, read);
        }
        EXPECT_EQ(all, bytes) << "piece " << c.piece << ", request " << c.request;
    }
}

TEST(SequentialReadStream, ExactlyFilledRequestAtTheEndIsSOk)
{
    qvtest::FakeReadStream source("abcd");
    auto stream = Over(&source);
    char buffer[4];
    ULONG read = 0;
    // A full request is S_OK even when it uses up the source, so a caller learns of the end only
    // from the next read.
    EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
}

TEST(SequentialReadStream, SourceFailureIsReturned)
{
    qvtest::FakeReadStream source("abcdef", 2);
    source.failReadAt = 1;
    auto stream = Over(&source);
    char buffer[6];
    ULONG read = 0;
    // A source error is passed on unchanged and is not disguised as a short read.
    EXPECT_EQ(stream->Read(buffer, 6, &read), E_ACCESSDENIED);
}

TEST(SequentialReadStream, ChecksArgumentsAndIsReadOnly)
{
    qvtest::FakeReadStream source("abcd");
    auto stream = Over(&source);
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->Write(buffer, 4, nullptr), E_NOTIMPL);
    ComPtr<IStream> seekable;
    EXPECT_EQ(stream.As(&seekable), E_NOINTERFACE);
    EXPECT_EQ(seekable, nullptr);
    EXPECT_THROW((void)new SequentialReadStream(nullptr), std::invalid_argument);
}

TEST(SequentialReadStream, HoldsItsSourceUntilTheLastRelease)
{
    qvtest::FakeReadStream source("abcd");
    {
        auto stream = Over(&source);
        EXPECT_EQ(source.References(), 2u);
    }
    EXPECT_EQ(source.References(), 1u);
}

}  // namespace
