/*
 * Translates relationship type strings to RelationshipKind and back, using two tables of suffixes.
 * One table serves both XPS namespaces, since their types differ only in the prefix; the other
 * belongs to the single package prefix. Reading strips the prefix and compares the rest exactly,
 * and writing joins the two again.
 */
#include "Relationships.h"

namespace qv::pipeline {
namespace {

struct XpsType {
    RelationshipKind kind;
    std::string_view suffix;
};
// The suffixes keep their leading slash because the namespace constants end without one; both
// directions rely on that.
constexpr XpsType kXpsTypes[] = {
    {RelationshipKind::FixedRepresentation, "/fixedrepresentation"},
    {RelationshipKind::RequiredResource, "/required-resource"},
    {RelationshipKind::PrintTicket, "/printticket"},
    {RelationshipKind::RestrictedFont, "/restricted-font"},
    {RelationshipKind::DiscardControl, "/discard-control"},
    {RelationshipKind::DocumentStructure, "/documentstructure"},
    {RelationshipKind::StoryFragments, "/storyfragments"},
    {RelationshipKind::SignatureDefinitions, "/signature-definitions"},
};
constexpr XpsType kPackageTypes[] = {
    {RelationshipKind::CoreProperties, "/metadata/core-properties"},
    {RelationshipKind::Thumbnail, "/metadata/thumbnail"},
    {RelationshipKind::SignatureOrigin, "/digital-signature/origin"},
};

// The substr call clamps to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view XpsNamespaceOf(std::string_view type)
{
    // The result is the constant and not a slice of the argument, so it stays valid after the
    // caller's string is gone.
    if (StartsWith(type, kMsXpsNamespace)) {
        return kMsXpsNamespace;
    }
    if (StartsWith(type, kOpenXpsNamespace)) {
        return kOpenXpsNamespace;
    }
    return {};
}

RelationshipKind KindOfRelationship(std::string_view type)
{
    std::string_view xps = XpsNamespaceOf(type);
    if (!xps.empty()) {
        std::string_view suffix = type.substr(xps.size());
        for (const auto& known : kXpsTypes) {
            if (suffix == known.suffix) {
                return known.kind;
            }
        }
        // Matching is by exact suffix, so a difference in case or a trailing character also ends
        // here.
        return RelationshipKind::Unknown;
    }
    if (StartsWith(type, kPackageRelationships)) {
        std::string_view suffix = type.substr(kPackageRelationships.size());
        for (const auto& known : kPackageTypes) {
            if (suffix == known.suffix) {
                return known.kind;
            }
        }
    }
    return RelationshipKind::Unknown;
}

std::string XpsRelationshipType(std::string_view xpsNamespace, RelationshipKind kind)
{
    for (const auto& known : kXpsTypes) {
        if (known.kind == kind) {
            return std::string(xpsNamespace) + std::string(known.suffix);
        }
    }
    for (const auto& known : kPackageTypes) {
        if (known.kind == kind) {
            // The xpsNamespace argument plays no part for these kinds: a Thumbnail gets the same
            // type whichever namespace is passed.
            return std::string(kPackageRelationships) + std::string(known.suffix);
        }
    }
    // Reached for Unknown, which is in neither table, so callers can test for an empty string.
    return {};
}

}  // namespace qv::pipeline
