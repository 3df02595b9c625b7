/*
 * Passes everything written to a standard ostream straight on to a print write stream, and reports
 * a refused write as a short count or eof.
 */
#include "RenderFilter/markup/PageOutputStream.h"

#include <climits>

namespace quilvane {

PageOutputStream::PageOutputStream(IPrintWriteStream* target) : m_buffer(target), m_stream(&m_buffer) {}

PageOutputStream::~PageOutputStream() = default;

std::streamsize PageOutputStream::Buffer::xsputn(const char* bytes, std::streamsize count)
{
    if (!m_target || count < 0) {
        return 0;
    }
    std::streamsize done = 0;
    while (done < count) {
        const auto piece = static_cast<ULONG>(std::min<std::streamsize>(count - done, ULONG_MAX / 2));
        ULONG written = 0;
        // A partial write is continued from where it stopped; a count of 0 has to end the loop,
        // which would otherwise never finish.
        if (FAILED(m_target->WriteBytes(bytes + done, piece, &written)) || written == 0 || written > piece) {
            break;
        }
        done += written;
    }
    // A short count makes the ostream set badbit.
    return done;
}

// With no put area set, single characters arrive here one by one.
PageOutputStream::Buffer::int_type PageOutputStream::Buffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::eof();
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

}  // namespace quilvane
