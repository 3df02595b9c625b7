/*
 * Writes FEATURE=OPTION choices into print tickets, using libxml2 for the editing.
 * ParseFeatureSetting checks the text of one choice, MinimalPrintTicket supplies a ticket to begin
 * with, and ApplyFeatureSettings parses a ticket, changes the tree and writes it out again as
 * UTF-8. The work happens on a private copy of the ticket, so a failure part of the way through
 * leaves the caller's result untouched.
 */
#include "common/TicketEditor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace quilvane::host {

namespace {

// Elements are recognised by this namespace name, compared exactly, whatever prefix the ticket
// uses for it.
constexpr const char* kFramework = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr const char* kKeywords = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// Frees the whole tree, including nodes and namespaces added to it later. The plain node pointers
// used below are therefore valid only while the Document lives.
struct DocumentDeleter {
    void operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

const xmlChar* Text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool IsFrameworkElement(const xmlNode* node, const char* name)
{
    // An element without a namespace has a null ns, so that is checked before href is read.
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), kFramework) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string Attribute(xmlNode* node, const char* name)
{
    // xmlGetProp returns a copy that the caller has to free. A missing attribute and an empty one
    // both give an empty string.
    xmlChar* value = xmlGetProp(node, Text(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The prefix the root declares for a namespace ("" when it declares none with a prefix).
std::string PrefixFor(xmlNode* root, const char* uri)
{
    for (xmlNs* ns = root->nsDef; ns != nullptr; ns = ns->next) {
        // A default namespace has a null prefix and is passed over, because names inside attribute
        // values need a prefix that can be written out.
        if (ns->prefix != nullptr && std::strcmp(reinterpret_cast<const char*>(ns->href), uri) == 0) {
            return reinterpret_cast<const char*>(ns->prefix);
        }
    }
    return "";
}

bool Declared(xmlNode* root, const std::string& prefix)
{
    return xmlSearchNs(root->doc, root, Text(prefix.c_str())) != nullptr;
}

}  // namespace

bool ParseFeatureSetting(const std::string& text, FeatureSetting& setting, std::string& problem)
{
    const auto equals = text.find('=');
    // Both sides must be non-empty, and the split is at the first equals sign: A=B=C gives the
    // feature A and the option B=C.
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        problem = "expected FEATURE=OPTION, got \"" + text + "\"";
        return false;
    }
    setting.feature = text.substr(0, equals);
    setting.option = text.substr(equals + 1);
    for (const std::string* part : {&setting.feature, &setting.option}) {
        // The two colon searches differ only when there are at least two colons, so a:b passes and
        // a:b:c is refused.
        if (part->find_first_of(" \t\"'<>&") != std::string::npos || part->find(':') != part->rfind(':')) {
            problem = "\"" + *part + "\" is not a feature or option name";
            return false;
        }
    }
    return true;
}

std::string MinimalPrintTicket()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + "<psf:PrintTicket xmlns:psf=\"" + kFramework +
           "\" xmlns:psk=\"" + kKeywords +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\"/>";
}

bool ApplyFeatureSettings(const std::string& ticket, const std::vector<FeatureSetting>& settings, std::string& edited,
                          std::string& problem)
{
    // Tickets come from the job: no DTD, no entities, no network.
    Document document(xmlReadMemory(ticket.data(), static_cast<int>(ticket.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document) {
        problem = "the print ticket does not parse";
        return false;
    }
    // The parse options do not refuse a DOCTYPE. libxml2 records it as the internal subset, so
    // this check is what turns such a ticket away.
    if (document->intSubset != nullptr) {
        problem = "the print ticket has a document type declaration";
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr || !IsFrameworkElement(root, "PrintTicket")) {
        problem = "the document is not a print ticket";
        return false;
    }
    // A ticket that has the framework only as its default namespace passes the root check but
    // stops here.
    const std::string framework = PrefixFor(root, kFramework);
    if (framework.empty()) {
        problem = "the print ticket declares no prefix for the print schema framework";
        return false;
    }
    std::string keywords = PrefixFor(root, kKeywords);
    if (keywords.empty()) {
        // A ticket may leave the keywords out; the queries need them declared on the root.
        keywords = "psk";
        // Looks for a prefix that is still free: if psk is bound to another namespace, psk0 is
        // tried, then psk1 and so on.
        for (int n = 0; Declared(root, keywords); ++n) {
            keywords = "psk" + std::to_string(n);
        }
        xmlNewNs(root, Text(kKeywords), Text(keywords.c_str()));
    }
    xmlNs* frameworkNs = xmlSearchNs(document.get(), root, Text(framework.c_str()));

    for (const FeatureSetting& setting : settings) {
        const bool prefixed = setting.feature.find(':') != std::string::npos;
        // With keywords bound to psk, Foo=Bar becomes psk:Foo and psk:Bar. An option without a
        // prefix takes over its feature's, so ns0000:Foo=Bar selects ns0000:Bar.
        const std::string prefix = prefixed ? setting.feature.substr(0, setting.feature.find(':')) : keywords;
        if (!Declared(root, prefix)) {
            problem = "the print ticket does not declare the prefix \"" + prefix + "\" of --set " + setting.feature;
            return false;
        }
        const std::string featureName = prefixed ? setting.feature : keywords + ":" + setting.feature;
        const std::string optionName =
            setting.option.find(':') != std::string::npos ? setting.option : prefix + ":" + setting.option;

        xmlNode* feature = nullptr;
        // Only direct children of the root are searched, and the first match is used.
        for (xmlNode* child = root->children; child != nullptr; child = child->next) {
            if (IsFrameworkElement(child, "Feature") && Attribute(child, "name") == featureName) {
                feature = child;
                break;
            }
        }
        if (feature == nullptr) {
            feature = xmlNewChild(root, frameworkNs, Text("Feature"), nullptr);
            xmlNewProp(feature, Text("name"), Text(featureName.c_str()));
        }
        // The selected option replaces whatever the feature selected before.
        for (xmlNode* child = feature->children; child != nullptr;) {
            // Read before the child may be freed. Only Option elements are removed, so the
            // feature's other children stay.
            xmlNode* next = child->next;
            if (IsFrameworkElement(child, "Option")) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
        // When two settings name the same feature the later one wins, since its pass finds the
        // feature and removes the option written here.
        xmlNode* option = xmlNewChild(feature, frameworkNs, Text("Option"), nullptr);
        xmlNewProp(option, Text("name"), Text(optionName.c_str()));
    }

    xmlChar* bytes = nullptr;
    int length = 0;
    // The buffer is allocated by libxml2 and released with xmlFree. It stays null when the tree
    // could not be written.
    xmlDocDumpMemoryEnc(document.get(), &bytes, &length, "UTF-8");
    if (bytes == nullptr) {
        problem = "out of memory while writing the print ticket";
        return false;
    }
    edited.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    xmlFree(bytes);
    return true;
}

}  // namespace quilvane::host
