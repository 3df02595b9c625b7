// The narrow output stream the page markup is written through, over the new part's write
// stream.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

// FIXME: stands in for the shared PrintOutputStream until that lands; like it, it has no
// buffer of its own (every write goes to the part at once), and a refused write leaves the
// stream failed.
class PageOutputStream {
public:
    explicit PageOutputStream(IPrintWriteStream* target);
    PageOutputStream(const PageOutputStream&) = delete;
    PageOutputStream& operator=(const PageOutputStream&) = delete;
    ~PageOutputStream();

    std::ostream& Stream() noexcept { return m_stream; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(IPrintWriteStream* target) : m_target(target) {}

    protected:
        std::streamsize xsputn(const char* bytes, std::streamsize count) override;
        int_type overflow(int_type c) override;

    private:
        ComPtr<IPrintWriteStream> m_target;
    };

    Buffer m_buffer;
    std::ostream m_stream;
};

}  // namespace quilvane
