#include "io/PrintOutputStream.h"

namespace quilvane {

PrintOutputStream::PrintOutputStream(IPrintWriteStream* writeStream)
    : m_stream(nullptr), m_buffer(std::make_unique<PrintWriteStreamBuf>(writeStream))
{
    m_stream.rdbuf(m_buffer.get());
    // The C++ library of this platform only lets a buffer's exception out of a stream when
    // the stream throws on badbit; lost markup must never pass silently.
    m_stream.exceptions(std::ios_base::badbit);
}

PrintOutputStream::~PrintOutputStream() = default;

}  // namespace quilvane
