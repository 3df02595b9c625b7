// Writing a DomTree back as XML text. The walk is iterative, and attributes come out in the
// order the markup had them, so the text loads back into an equal document.
#include <string>

#include "DomTree.h"

namespace qv::xml {

namespace {

enum class Quote { None, Double };

void AppendEscaped(std::string& out, const xmlChar* text, Quote quote)
{
    if (text == nullptr) {
        return;
    }
    for (const auto* p = reinterpret_cast<const char*>(text); *p != '\0'; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw carriage return would be normalised away on reload.
        case '\r': out += "&#13;"; break;
        case '"': out += quote == Quote::Double ? "&quot;" : "\""; break;
        case '\n': out += quote == Quote::Double ? "&#10;" : "\n"; break;
        case '\t': out += quote == Quote::Double ? "&#9;" : "\t"; break;
        default: out.push_back(*p); break;
        }
    }
}

void AppendRaw(std::string& out, const xmlChar* text)
{
    if (text != nullptr) {
        out += reinterpret_cast<const char*>(text);
    }
}

void AppendStartTag(std::string& out, const DomTree& tree, xmlNodePtr element)
{
    out.push_back('<');
    out += QualifiedName(element);
    for (const DomAttribute& entry : OrderedAttributes(tree, element)) {
        out.push_back(' ');
        out += QualifiedName(entry);
        out += "=\"";
        const std::string value = AttributeValue(entry);
        AppendEscaped(out, reinterpret_cast<const xmlChar*>(value.c_str()), Quote::Double);
        out.push_back('"');
    }
    out += element->children == nullptr ? "/>" : ">";
}

// Everything but the end tag of an element, which the walk writes on the way back up.
void AppendNode(std::string& out, const DomTree& tree, xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: AppendStartTag(out, tree, node); break;
    case XML_TEXT_NODE: AppendEscaped(out, node->content, Quote::None); break;
    case XML_CDATA_SECTION_NODE:
        out += "<![CDATA[";
        AppendRaw(out, node->content);
        out += "]]>";
        break;
    case XML_COMMENT_NODE:
        out += "<!--";
        AppendRaw(out, node->content);
        out += "-->";
        break;
    case XML_PI_NODE:
        out += "<?";
        AppendRaw(out, node->name);
        if (node->content != nullptr && node->content[0] != '\0') {
            out.push_back(' ');
            AppendRaw(out, node->content);
        }
        out += "?>";
        break;
    default: break;
    }
}

}  // namespace

std::string WriteDomTree(const DomTree& tree)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const auto* top = reinterpret_cast<xmlNodePtr>(tree.doc);
    xmlNodePtr node = tree.doc->children;
    while (node != nullptr) {
        AppendNode(out, tree, node);
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        // Climb until a node has a next sibling, closing the elements left behind.
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node == nullptr || node == top) {
                return out;
            }
            out += "</" + QualifiedName(node) + ">";
        }
        if (node != nullptr) {
            node = node->next;
        }
    }
    return out;
}

}  // namespace qv::xml
