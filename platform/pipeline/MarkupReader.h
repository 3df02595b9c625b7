// A pull reader over package markup (relationships, content types, document lists, page and
// dictionary markup) that never loads a DTD, never expands entities, never touches the
// network and stops at the markup nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::pipeline {

// Bytes read in order from somewhere (a zip entry, a spooled part, memory).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read into buffer, 0 at the end, -1 on failure (see Error).
    virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
    virtual std::string Error() const { return "read failed"; }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
    std::int64_t Read(void* buffer, std::size_t size) override;

private:
    std::string_view m_bytes;
    std::size_t m_position = 0;
};

struct MarkupAttribute {
    std::string name;  // qualified name as written; namespace declarations included
    std::string value;
};

class MarkupReader {
public:
    MarkupReader(ByteSource& source, std::uint32_t maxDepth);
    ~MarkupReader();
    MarkupReader(const MarkupReader&) = delete;
    MarkupReader& operator=(const MarkupReader&) = delete;

    // Moves to the next element start tag; false at the end or on a failure (see Failed).
    bool NextElement();
    std::string LocalName() const;
    std::string NamespaceUri() const;
    int Depth() const;
    std::vector<MarkupAttribute> Attributes() const;
    // The current element's content as markup; moves past the element.
    std::string InnerXml();

    bool Failed() const { return !m_error.empty(); }
    // The bytes could not be read (a corrupt entry), as opposed to markup that does not parse.
    bool SourceFailed() const { return m_sourceFailed; }
    const std::string& Error() const { return m_error; }

    // Shared with the parser's callbacks.
    struct State;

private:
    std::unique_ptr<State> m_state;
    std::string m_error;
    bool m_sourceFailed = false;
};

}  // namespace qv::pipeline
