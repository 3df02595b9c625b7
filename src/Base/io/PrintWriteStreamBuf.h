// A character stream buffer over the pipeline's write stream, without a buffer of its own:
// every output operation goes straight to IPrintWriteStream::WriteBytes, so writers should
// pass whole strings.
#pragma once

#include <streambuf>

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

class PrintWriteStreamBuf : public std::streambuf {
public:
    // Takes a reference to the write stream; never calls its Close.
    explicit PrintWriteStreamBuf(IPrintWriteStream* writeStream);
    PrintWriteStreamBuf(const PrintWriteStreamBuf&) = delete;
    PrintWriteStreamBuf& operator=(const PrintWriteStreamBuf&) = delete;
    ~PrintWriteStreamBuf() override;

    // Bytes the write stream accepted so far (wraps past 4 GiB).
    ULONG WritePosition() const noexcept { return m_writePosition; }

protected:
    std::streamsize xsputn(const char_type* bytes, std::streamsize count) override;
    int_type overflow(int_type character) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char_type* bytes, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    int sync() override;
    int_type pbackfail(int_type character) override;

private:
    [[noreturn]] static void ThrowReadFromWriteBuffer();

    ComPtr<IPrintWriteStream> m_writeStream;
    ULONG m_writePosition = 0;
    // The buffer is never built for reading; the read side stays empty.
    ComPtr<IPrintReadStream> m_readStream;
    ULONG m_readPosition = 0;
};

}  // namespace quilvane
