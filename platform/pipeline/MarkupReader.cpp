/*
 * Reads markup as a forward stream of elements on top of libxml2's pull parser. Bytes come from a
 * ByteSource through ReadCallback, and failures of the source or the parser are noted in State
 * until NextElement turns them into one message. The other accessors read the parser's current
 * node, so they describe an element only after NextElement has returned true.
 */
#include "MarkupReader.h"

#include <libxml/xmlreader.h>

#include <cstring>

namespace qv::pipeline {

// Hands out at most what is left, then 0, which ReadCallback passes on as the end of input.
std::int64_t MemorySource::Read(void* buffer, std::size_t size)
{
    std::size_t count = std::min(size, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    return static_cast<std::int64_t>(count);
}

// libxml2 holds this object's address as the context of both callbacks, so it must stay in place
// as long as the reader exists.
struct MarkupReader::State {
    ByteSource* source = nullptr;
    xmlTextReaderPtr reader = nullptr;
    std::uint32_t maxDepth = 0;
    std::string sourceError;
    std::string parseError;
};

namespace {

int ReadCallback(void* context, char* buffer, int length)
{
    auto* state = static_cast<MarkupReader::State*>(context);
    std::int64_t got = state->source->Read(buffer, static_cast<std::size_t>(length));
    if (got < 0) {
        // libxml2 learns only of the -1, so the reason is saved here for NextElement.
        state->sourceError = state->source->Error();
        return -1;
    }
    return static_cast<int>(got);
}

void ErrorCallback(void* context, xmlErrorPtr error)
{
    auto* state = static_cast<MarkupReader::State*>(context);
    // Only the first message is kept, since later ones are often consequences of it.
    if (state->parseError.empty() && error != nullptr && error->message != nullptr) {
        std::string text = error->message;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        state->parseError = "line " + std::to_string(error->line) + ": " + text;
    }
}

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

}  // namespace

MarkupReader::MarkupReader(ByteSource& source, std::uint32_t maxDepth) : m_state(std::make_unique<State>())
{
    m_state->source = &source;
    m_state->maxDepth = maxDepth;
    // No DTD loading, no entity substitution, no network; XPS markup never needs them.
    m_state->reader = xmlReaderForIO(ReadCallback, nullptr, m_state.get(), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (m_state->reader == nullptr) {
        m_error = "cannot start the markup reader";
        return;
    }
    // Without this handler parse errors would lack their line and text, as the options above
    // silence the default output.
    xmlTextReaderSetStructuredErrorHandler(m_state->reader, ErrorCallback, m_state.get());
}

MarkupReader::~MarkupReader()
{
    if (m_state->reader != nullptr) {
        xmlFreeTextReader(m_state->reader);
    }
}

bool MarkupReader::NextElement()
{
    // An error is final: later calls return false without touching the reader, which is null if
    // the constructor failed.
    if (!m_error.empty()) {
        return false;
    }
    for (;;) {
        int rc = xmlTextReaderRead(m_state->reader);
        if (rc == 0) {
            return false;
        }
        if (rc < 0) {
            // A failed read can also leave a parse error behind, so the source's message takes
            // precedence.
            m_sourceFailed = !m_state->sourceError.empty();
            m_error = !m_state->sourceError.empty()  ? m_state->sourceError
                      : !m_state->parseError.empty() ? "markup does not parse (" + m_state->parseError + ")"
                                                     : "markup does not parse";
            return false;
        }
        int type = xmlTextReaderNodeType(m_state->reader);
        // A DOCTYPE precedes the root, so such markup stops before any element is delivered.
        // Predefined entities such as &amp; are resolved by the parser and do not end up here.
        if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ENTITY_REFERENCE) {
            m_error = "markup declares a DTD or entities";
            return false;
        }
        if (type != XML_READER_TYPE_ELEMENT) {
            continue;
        }
        // Depth counts from 0: with a limit of 2, the root and its children pass and a grandchild
        // fails.
        if (static_cast<std::uint32_t>(xmlTextReaderDepth(m_state->reader)) >= m_state->maxDepth) {
            m_error = "markup nests deeper than " + std::to_string(m_state->maxDepth) + " levels";
            return false;
        }
        return true;
    }
}

std::string MarkupReader::LocalName() const { return Text(xmlTextReaderConstLocalName(m_state->reader)); }

std::string MarkupReader::NamespaceUri() const { return Text(xmlTextReaderConstNamespaceUri(m_state->reader)); }

int MarkupReader::Depth() const { return xmlTextReaderDepth(m_state->reader); }

// The list includes namespace declarations, which libxml2 presents as attributes. The walk moves
// the cursor, so it must return to the element before Depth, LocalName or InnerXml are used again.
std::vector<MarkupAttribute> MarkupReader::Attributes() const
{
    std::vector<MarkupAttribute> attributes;
    xmlTextReaderPtr reader = m_state->reader;
    if (xmlTextReaderHasAttributes(reader) != 1) {
        return attributes;
    }
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        attributes.push_back({Text(xmlTextReaderConstName(reader)), Text(xmlTextReaderConstValue(reader))});
    }
    xmlTextReaderMoveToElement(reader);
    return attributes;
}

// The reader stays on the element, so NextElement still visits its children afterwards. libxml2
// allocates the string, and it is freed here after copying.
std::string MarkupReader::InnerXml()
{
    xmlChar* inner = xmlTextReaderReadInnerXml(m_state->reader);
    std::string text = Text(inner);
    xmlFree(inner);
    return text;
}

}  // namespace qv::pipeline
