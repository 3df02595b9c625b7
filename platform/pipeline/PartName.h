// Part names of a package: validation of zip item names, the comparison key under which two
// names are the same part, and the resolution of references against a part's folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::pipeline {

// The part name ("/a/b.fpage") a zip item name stands for, or nothing with the reason the
// name is not a valid part name (absolute path, backslash, dot segments, ...).
std::optional<std::string> PartNameFromItem(std::string_view item, std::string* reason);

// Checks a part name given by a filter ("/a/b.png"); false with a reason otherwise, also for
// the names the package keeps for itself.
bool IsValidPartName(std::string_view partName, std::string* reason);

// [Content_Types].xml and relationships parts: the package's own, never a page's resource.
bool IsPackageReservedName(std::string_view partName);

// Names that differ only in ASCII case or in percent-encoding are the same part.
std::string PartKey(std::string_view partName);

// The absolute part name a reference in markup or in a relationship means, resolved against
// the part that holds it. Nothing for references that leave the package (a URI scheme,
// dot segments above the root) or are empty. A fragment ("#1" on a font) is dropped.
std::optional<std::string> ResolvePartReference(std::string_view baseName, std::string_view reference);

// "/a/b/c.fpage" -> "/a/b/_rels/c.fpage.rels"; the package itself is "/".
std::string RelationshipsPartName(std::string_view sourceName);

// The extension after the last dot of the last segment, without the dot; empty when none.
std::string_view PartExtension(std::string_view partName);

// An interleaved piece "base/[3].piece" or "base/[7].last.piece" (suffixes in any case).
struct PieceName {
    std::string baseItem;
    unsigned index = 0;
    bool last = false;
};
std::optional<PieceName> ParsePieceName(std::string_view item);

// The folder relative references of a part start from: "/a/b/c.fpage" -> "/a/b/".
std::string_view PartFolder(std::string_view partName);

}  // namespace qv::pipeline
