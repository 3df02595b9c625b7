/*
 * Exercises an output stream that hands its bytes straight to a print write stream, and the stream
 * buffer beneath it. Fake targets record the size of each write and can fail or accept only part
 * of it. The tests follow the data from operator<< to the target, then call the buffer's overrides
 * directly to see which failures throw and which come back as end of file or an invalid position.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakePrintStreams.h"
#include "io/PrintOutputStream.h"

namespace {

using quilvane::PrintOutputStream;
using quilvane::PrintWriteStreamBuf;

TEST(PrintOutputStream, AStringIsOneWriteAndTellpCountsIt)
{
    qvtest::FakeWriteStream target;
    {
        PrintOutputStream output(&target);
        // The fake starts with one reference and the output stream adds its own, which it gives
        // back at the end of the scope.
        EXPECT_EQ(target.References(), 2u);
        output.Stream() << "abc";
        EXPECT_EQ(target.calls, std::vector<ULONG>{3});
        EXPECT_EQ(output.Stream().tellp(), 3);
        output.Stream() << std::string(5000, 'x');
        EXPECT_EQ(output.Stream().tellp(), 5003);
    }
    EXPECT_EQ(target.References(), 1u);
    EXPECT_FALSE(target.closed) << "the caller closes the part";
    EXPECT_EQ(target.bytes.substr(0, 3), "abc");
}

TEST(PrintOutputStream, FailedWritesRaiseOutOfTheStream)
{
    qvtest::FakeWriteStream target;
    target.fail = true;
    PrintOutputStream output(&target);
    try {
        output.Stream() << "abc";
        FAIL() << "no exception";
    } catch (const std::overflow_error& error) {
        // Standard insertion swallows a buffer's exception unless badbit is in the exception mask,
        // so its arrival here shows that the mask is set.
        EXPECT_STREQ(error.what(), "IPrintWriteStream::WriteBytes failed.");
    }
}

TEST(PrintOutputStream, AShortWriteIsNotSilent)
{
    qvtest::FakeWriteStream target;
    target.acceptAtMost = 2;
    PrintOutputStream output(&target);
    // The target takes 2 of 6 bytes. The short count sets badbit, which the mask turns into a
    // failure, while the two accepted bytes stay written.
    EXPECT_THROW(output.Stream() << "abcdef", std::ios_base::failure);
    EXPECT_EQ(target.bytes, "ab");
}

// Reaches the protected overrides, as a stream would.
class ExposedBuffer : public PrintWriteStreamBuf {
public:
    using PrintWriteStreamBuf::overflow;
    using PrintWriteStreamBuf::PrintWriteStreamBuf;
    using PrintWriteStreamBuf::seekoff;
    using PrintWriteStreamBuf::seekpos;
    using PrintWriteStreamBuf::xsputn;
};

TEST(PrintWriteStreamBuf, SingleCharactersAreOneWriteEachAndFailuresAreEndOfFile)
{
    qvtest::FakeWriteStream target;
    ExposedBuffer buffer(&target);
    EXPECT_EQ(buffer.overflow('a'), 'a');
    // End of file as the argument means there is no character to write, so the target gets no
    // call.
    EXPECT_EQ(buffer.overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
    target.fail = true;
    EXPECT_EQ(buffer.overflow('b'), std::char_traits<char>::eof());
    // The two entries are 'a' and the refused 'b'. Only the accepted character moves the write
    // position, which therefore stays at 1.
    EXPECT_EQ(target.calls, (std::vector<ULONG>{1, 1}));
    EXPECT_EQ(buffer.WritePosition(), 1u);
}

TEST(PrintWriteStreamBuf, ReadingIsALogicError)
{
    qvtest::FakeWriteStream target;
    PrintWriteStreamBuf buffer(&target);
    std::istream reader(&buffer);
    // Without this mask the istream would catch the logic_error and merely set badbit.
    reader.exceptions(std::ios_base::badbit);
    char byte = 0;
    try {
        reader.get(byte);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "read data from buffer which to use for write.");
    }
}

TEST(PrintWriteStreamBuf, WritingWithoutAWriteStreamIsALogicError)
{
    // With no target, the block write throws but the single-character write reports end of file.
    ExposedBuffer buffer(nullptr);
    try {
        buffer.xsputn("a", 1);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "write data from buffer which to use for read.");
    }
    EXPECT_EQ(buffer.overflow('a'), std::char_traits<char>::eof());
}

TEST(PrintWriteStreamBuf, SeeksOnlyForwardFromTheCurrentPosition)
{
    qvtest::FakeWriteStream target;
    ExposedBuffer buffer(&target);
    const auto invalid = std::streampos(std::streamoff(-1));
    const auto out = std::ios_base::out;
    EXPECT_EQ(buffer.seekoff(-1, std::ios_base::cur, out), invalid);
    EXPECT_EQ(buffer.seekoff(0, std::ios_base::beg, out), invalid);
    EXPECT_EQ(buffer.seekoff(0, std::ios_base::end, out), invalid);
    EXPECT_EQ(buffer.seekpos(0, out), invalid);
    // Moving forward by 4 is done by writing four zero bytes, since the target can't skip.
    // Backward moves and absolute positions are refused above.
    EXPECT_EQ(buffer.seekoff(4, std::ios_base::cur, out), std::streampos(4));
    EXPECT_EQ(target.bytes, std::string(4, '\0'));
    try {
        buffer.seekoff(0, static_cast<std::ios_base::seekdir>(7), out);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalide std::ios_base::seekdir");
    }
    // Asking for the read position throws, even though the same forward move is accepted for
    // output.
    EXPECT_THROW(buffer.seekoff(1, std::ios_base::cur, std::ios_base::in), std::logic_error);
}

}  // namespace
