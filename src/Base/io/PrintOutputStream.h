// A narrow output stream over the pipeline's write stream (through PrintWriteStreamBuf).
#pragma once

#include <memory>
#include <ostream>

#include "io/PrintWriteStreamBuf.h"

namespace quilvane {

class PrintOutputStream {
public:
    // Takes one more reference to the write stream. A failed write raises out of the
    // stream: std::overflow_error when WriteBytes fails, std::ios_base::failure when the
    // stream accepted fewer bytes than it was given.
    explicit PrintOutputStream(IPrintWriteStream* writeStream);
    PrintOutputStream(const PrintOutputStream&) = delete;
    PrintOutputStream& operator=(const PrintOutputStream&) = delete;
    ~PrintOutputStream();

    std::ostream& Stream() noexcept { return m_stream; }

private:
    // Declared first, so it is destroyed last: the buffer goes before the stream.
    std::ostream m_stream;
    std::unique_ptr<PrintWriteStreamBuf> m_buffer;
};

}  // namespace quilvane
