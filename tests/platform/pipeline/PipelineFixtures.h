// Small real packages made on the fly, a reader for what the consumer wrote, and a driver
// that plays a pass-through filter over the provider and the consumer.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/comptr.h"
#include "qv/pipelinehost.h"

namespace qvtest {

// Zip items in the order added; names are written exactly as given.
class PackageBuilder {
public:
    PackageBuilder& Add(std::string item, std::string bytes);
    PackageBuilder& Remove(const std::string& item);
    PackageBuilder& Replace(const std::string& item, std::string bytes);
    // Written with AES encryption, which no package may use.
    PackageBuilder& Encrypt(const std::string& item);
    // Written without compression, as producers store images.
    PackageBuilder& Store(const std::string& item);
    void Write(const std::filesystem::path& path) const;

    // Content types, package relationships, a sequence with a job ticket, one document with
    // a document ticket and two pages: page 1 draws an image, a font and a dictionary whose
    // brush draws a second image; page 2 shares the font and has its own ticket.
    static PackageBuilder Basic();

private:
    std::vector<std::pair<std::string, std::string>> m_items;
    std::vector<std::string> m_encrypted;
    std::vector<std::string> m_stored;
};

// What a package holds: item names in order and their inflated bytes.
struct PackageContents {
    std::vector<std::string> names;
    std::map<std::string, std::string> bytes;
    bool Has(const std::string& item) const { return bytes.count(item) != 0; }
};
PackageContents ReadPackage(const std::filesystem::path& path);

// (type, absolute target) of every relationship in a .rels part's markup.
std::vector<std::pair<std::string, std::string>> ParseRelationships(const std::string& relsItem,
                                                                    const std::string& xml);

// The given attribute of every child element of the root with that local name, in order.
std::vector<std::string> ChildAttribute(const std::string& xml, const std::string& element, const std::string& name);
// Every attribute value of the markup, one a line (whatever its encoding was).
std::string AttributeValues(const std::string& xml);

struct PassResult {
    qv::Status status;
    std::vector<std::string> warnings;
    std::vector<std::string> kinds;  // "document", "unknown:/name", "sequence", "fixeddocument", "page:/name"
};
// GetXpsPart until no part, each part sent by its kind, CloseSender, and the output kept
// only when everything succeeded.
PassResult PassThrough(const std::filesystem::path& input, const std::filesystem::path& output);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);
std::string NameOf(IUnknown* part);

inline const std::string kMsXps = "http://schemas.microsoft.com/xps/2005/06";
inline const std::string kRequired = kMsXps + "/required-resource";
inline const std::string kTicket = kMsXps + "/printticket";

}  // namespace qvtest
