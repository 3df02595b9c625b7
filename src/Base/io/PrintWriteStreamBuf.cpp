/*
 * Forwards characters to the pipeline's write stream as they arrive and counts the bytes it
 * accepted. No put area is ever set up, so whole strings reach xsputn and single characters reach
 * overflow, one WriteBytes call each. The stream can only go forward: seeking is limited to asking
 * for the position or padding with zeros, and reading raises std::logic_error.
 */
#include "io/PrintWriteStreamBuf.h"

#include <algorithm>
#include <stdexcept>

namespace quilvane {

namespace {

constexpr std::streamsize kLargestWrite = 0xFFFFFFFF;  // one WriteBytes call counts in 32 bits

const std::streambuf::pos_type kInvalidPosition{std::streambuf::off_type(-1)};

}  // namespace

PrintWriteStreamBuf::PrintWriteStreamBuf(IPrintWriteStream* writeStream) : m_writeStream(writeStream) {}

PrintWriteStreamBuf::~PrintWriteStreamBuf() = default;

void PrintWriteStreamBuf::ThrowReadFromWriteBuffer()
{
    throw std::logic_error("read data from buffer which to use for write.");
}

// Splits a request too large for a 32-bit count: 5 GiB goes out as 4294967295 bytes and then
// 1073741825. A failed call throws, while a short one ends the loop and returns the smaller total.
std::streamsize PrintWriteStreamBuf::xsputn(const char_type* bytes, std::streamsize count)
{
    if (!m_writeStream) {
        throw std::logic_error("write data from buffer which to use for read.");
    }
    std::streamsize total = 0;
    while (total < count) {
        const auto piece = static_cast<ULONG>(std::min(count - total, kLargestWrite));
        ULONG written = 0;
        if (FAILED(m_writeStream->WriteBytes(bytes + total, piece, &written))) {
            throw std::overflow_error("IPrintWriteStream::WriteBytes failed.");
        }
        m_writePosition += written;
        total += written;
        if (written < piece) {
            break;  // a short write: the stream reports the shortfall to its caller
        }
    }
    return total;
}

// A failure here is reported as eof and not thrown, unlike in xsputn; the owning stream turns it
// into badbit. A byte of 0xFF is still written, because to_int_type makes it 255, which differs
// from eof.
PrintWriteStreamBuf::int_type PrintWriteStreamBuf::overflow(int_type character)
{
    if (traits_type::eq_int_type(character, traits_type::eof()) || !m_writeStream) {
        return traits_type::eof();
    }
    const char byte = traits_type::to_char_type(character);
    ULONG written = 0;
    if (FAILED(m_writeStream->WriteBytes(&byte, 1, &written))) {
        return traits_type::eof();
    }
    m_writePosition += written;
    return character;
}

PrintWriteStreamBuf::int_type PrintWriteStreamBuf::underflow() { ThrowReadFromWriteBuffer(); }

PrintWriteStreamBuf::int_type PrintWriteStreamBuf::uflow() { ThrowReadFromWriteBuffer(); }

std::streamsize PrintWriteStreamBuf::xsgetn(char_type*, std::streamsize) { ThrowReadFromWriteBuffer(); }

PrintWriteStreamBuf::pos_type PrintWriteStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                           std::ios_base::openmode which)
{
    // Tested before the direction, so a step back from the current position is refused as well.
    if (offset < 0) {
        return kInvalidPosition;
    }
    if (direction == std::ios_base::beg || direction == std::ios_base::end) {
        return kInvalidPosition;
    }
    if (direction != std::ios_base::cur) {
        throw std::invalid_argument("invalide std::ios_base::seekdir");
    }
    // A mask with both in and out, the default of pubseekoff, is treated as output.
    if ((which & std::ios_base::out) != 0) {
        // Moving forward writes that many zero bytes; offset 0 is the position query of tellp.
        static const char zeros[256] = {};
        // An offset of 600 goes out as pieces of 256, 256 and 88 bytes. xsputn advances
        // m_writePosition, so the position returned below already includes them.
        for (off_type left = offset; left > 0;) {
            const auto piece = static_cast<std::streamsize>(std::min<off_type>(left, sizeof zeros));
            if (xsputn(zeros, piece) != piece) {
                return kInvalidPosition;
            }
            left -= piece;
        }
        return pos_type(off_type(m_writePosition));
    }
    // The input side would read and discard offset bytes; this buffer has nothing to read.
    if (!m_readStream) {
        ThrowReadFromWriteBuffer();
    }
    return pos_type(off_type(m_readPosition));
}

PrintWriteStreamBuf::pos_type PrintWriteStreamBuf::seekpos(pos_type, std::ios_base::openmode)
{
    return kInvalidPosition;  // a seek from the beginning, which a pipeline stream cannot do
}

// Nothing is held back here, so a flush has nothing to send and succeeds without touching the
// write stream.
int PrintWriteStreamBuf::sync() { return 0; }

PrintWriteStreamBuf::int_type PrintWriteStreamBuf::pbackfail(int_type) { return traits_type::eof(); }

}  // namespace quilvane
