// A growable buffer of wide characters that is never cleared byte by byte: the SAX reader
// refills it for every event, so it keeps its capacity and only writes what it decodes.
#pragma once

#include <cstring>
#include <memory>

#include "XmlText.h"

namespace qv::xml {

class WideBuffer {
public:
    void Clear() noexcept { m_size = 0; }
    size_t Size() const noexcept { return m_size; }
    const wchar_t* Data() const noexcept { return m_data.get(); }

    // Appends the UTF-8 text and a terminator; returns where the text starts.
    size_t AppendTerminated(const char* utf8, size_t length)
    {
        Ensure(length + 1);
        const size_t start = m_size;
        m_size += DecodeUtf8(utf8, length, m_data.get() + m_size);
        m_data[m_size++] = L'\0';
        return start;
    }

private:
    void Ensure(size_t extra)
    {
        if (m_capacity - m_size >= extra) {
            return;
        }
        size_t capacity = m_capacity == 0 ? 256 : m_capacity * 2;
        while (capacity - m_size < extra) {
            capacity *= 2;
        }
        auto grown = std::make_unique_for_overwrite<wchar_t[]>(capacity);
        if (m_size != 0) {
            std::memcpy(grown.get(), m_data.get(), m_size * sizeof(wchar_t));
        }
        m_data = std::move(grown);
        m_capacity = capacity;
    }

    std::unique_ptr<wchar_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace qv::xml
