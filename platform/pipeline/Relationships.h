// The relationship types of XPS packages, in both the MS XPS and the OpenXPS namespaces.
#pragma once

#include <string>
#include <string_view>

namespace qv::pipeline {

inline constexpr std::string_view kMsXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
inline constexpr std::string_view kOpenXpsNamespace = "http://schemas.openxps.org/oxps/v1.0";
inline constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";

enum class RelationshipKind {
    Unknown,
    FixedRepresentation,
    RequiredResource,
    PrintTicket,
    RestrictedFont,
    DiscardControl,
    DocumentStructure,
    StoryFragments,
    SignatureDefinitions,
    CoreProperties,
    Thumbnail,
    SignatureOrigin,
};

RelationshipKind KindOfRelationship(std::string_view type);
// The XPS namespace a type lives in (MS XPS or OpenXPS); empty for others.
std::string_view XpsNamespaceOf(std::string_view type);
// The full type of an XPS relationship in the given XPS namespace.
std::string XpsRelationshipType(std::string_view xpsNamespace, RelationshipKind kind);

}  // namespace qv::pipeline
