// Recorded resources of the page's resource dictionaries and their lookup by key.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RenderFilter/geometry/Matrix.h"

namespace quilvane {

using MatrixPtr = std::unique_ptr<Matrix>;

// One image brush inside a recorded resource: where its ImageSource and Viewbox values stand
// in the resource's markup (in code units of the escaped text) and the transform from the
// brush's image units to the resource's root.
struct ImageBrushRecord {
    MatrixPtr transform;
    std::uint64_t sourceOffset = 0;
    std::uint64_t sourceLength = 0;
    std::uint64_t viewboxOffset = 0;
    std::uint64_t viewboxLength = 0;
};

struct ResourceEntry {
    // Element name of the resource (MatrixTransform, ImageBrush, VisualBrush ...).
    std::wstring name;
    // The resource as page markup, without its x:Key, references already inlined.
    std::wstring markup;
    // A MatrixTransform resource's matrix; identity for every other kind.
    MatrixPtr matrix;
    std::vector<ImageBrushRecord> imageBrushes;
    // True while the resource's own element is still being recorded: its markup is
    // unfinished, so nothing may copy it yet (a resource that uses itself).
    bool open = false;
};

using ResourceScope = std::unordered_map<std::wstring, ResourceEntry>;
// One scope per open FixedPage and Canvas; the back is the innermost. A list, so that a
// dictionary handler's target scope stays where it is while inner scopes come and go.
class ResourceScopes : public std::list<ResourceScope> {
public:
    // Code units of markup recorded into entries of these scopes so far. References inline
    // copies of what they name, so a chain of resources that each use the previous one twice
    // would double the markup at every link: recording stops at kMaxRecordedMarkup.
    std::size_t recordedUnits = 0;
};
inline constexpr std::size_t kMaxRecordedMarkup = std::size_t{1} << 25;

// The key of "{StaticResource key}" (blanks allowed around the whole text and around the
// key), or an empty text when the text is no such reference.
std::wstring StaticResourceKey(std::wstring_view text);

// Innermost scope first; null when no scope holds the key.
ResourceEntry* FindResourceEntry(ResourceScopes& scopes, const std::wstring& key);
// As above, but a missing key raises std::runtime_error("resource error").
ResourceEntry& FindResource(ResourceScopes& scopes, const std::wstring& key);

// Trims the C library's wide white space from both ends.
std::wstring_view TrimSpace(std::wstring_view text);

// A copy of the matrix, or identity when GDI+ cannot clone it.
MatrixPtr CloneOrIdentity(const Matrix& matrix);

}  // namespace quilvane
