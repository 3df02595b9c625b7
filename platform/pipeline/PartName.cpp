/*
 * Checks, compares and derives part names, the slash-led paths that parts have inside a package.
 * Names from zip items or callers go through CheckSegments, which refuses spellings that could be
 * read in two ways. PartKey then folds a name to the form in which two spellings of one part are
 * equal, and the reserved-name test works on that form. References found in markup are resolved
 * against the folder of the part that holds them. The functions keep no state, and those that
 * return a view point into their argument or a literal.
 */
#include "PartName.h"

#include <vector>

namespace qv::pipeline {
namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasScheme(std::string_view text)
{
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return false;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') {
            return true;
        }
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '.' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return false;
}

// Checks the segments of a name without its leading slash.
bool CheckSegments(std::string_view body, std::string* reason)
{
    auto fail = [&](const char* why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (body.empty()) {
        return fail("empty name");
    }
    std::size_t start = 0;
    bool first = true;
    // The bound includes the size so that a trailing slash is caught: for "a/b/" the last round
    // starts at 4, the size, and finds an empty segment.
    while (start <= body.size()) {
        std::size_t end = body.find('/', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view segment = body.substr(start, end - start);
        if (segment.empty()) {
            return fail("empty segment");
        }
        if (segment == "." || segment == "..") {
            return fail("dot segment");
        }
        if (segment.back() == '.') {
            return fail("segment ends in a dot");
        }
        // Only the first segment can be a drive such as "C:"; further in, the same two characters
        // are let through.
        if (first && segment.size() == 2 && segment[1] == ':') {
            return fail("drive path");
        }
        first = false;
        start = end + 1;
        if (end == body.size()) {
            break;
        }
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
        auto c = static_cast<unsigned char>(body[i]);
        if (c == '\\') {
            return fail("backslash");
        }
        if (c < 0x20 || c == 0x7F) {
            return fail("control character");
        }
        if (c == '%') {
            // Both digits must lie inside the name. In "a%2" the sign is at 1 and 1 + 2 reaches
            // the size of 3, so it is refused, while "a%20" goes on.
            if (i + 2 >= body.size()) {
                return fail("bad percent-encoding");
            }
            int high = HexValue(body[i + 1]);
            int low = HexValue(body[i + 2]);
            if (high < 0 || low < 0) {
                return fail("bad percent-encoding");
            }
            auto decoded = static_cast<unsigned char>(high * 16 + low);
            // An encoded slash would hide a segment border, and an encoded unreserved character is
            // a second spelling of the plain one: "%41" is just "A". "%20" passes, as a space is
            // neither.
            if (decoded == '/' || decoded == '\\' || IsUnreserved(decoded)) {
                return fail("percent-encoded slash, backslash or unreserved character");
            }
            i += 2;
        }
    }
    return true;
}

}  // namespace

// Turns a zip item's name into a part name by adding the slash. Reserved names are let through
// here, unlike in IsValidPartName, so the item "[Content_Types].xml" gets a name too.
std::optional<std::string> PartNameFromItem(std::string_view item, std::string* reason)
{
    if (!item.empty() && item.front() == '/') {
        if (reason != nullptr) {
            *reason = "absolute path";
        }
        return std::nullopt;
    }
    if (!CheckSegments(item, reason)) {
        return std::nullopt;
    }
    return "/" + std::string(item);
}

bool IsValidPartName(std::string_view partName, std::string* reason)
{
    if (partName.empty() || partName.front() != '/') {
        if (reason != nullptr) {
            *reason = "not an absolute part name";
        }
        return false;
    }
    if (!CheckSegments(partName.substr(1), reason)) {
        return false;
    }
    if (IsPackageReservedName(partName)) {
        if (reason != nullptr) {
            *reason = "the package keeps this name for itself";
        }
        return false;
    }
    return true;
}

bool IsPackageReservedName(std::string_view partName)
{
    // Testing the key rather than the name catches other spellings, such as "/_RELS/.rels" or one
    // with encoded letters.
    const std::string key = PartKey(partName);
    if (key == "/[content_types].xml") {
        return true;
    }
    // A relationships part: a name ending in ".rels" inside a folder named "_rels".
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos || !key.ends_with(".rels")) {
        return false;
    }
    const std::string_view folder(key.data(), slash);
    // The slash in front belongs to the test: "/a/_rels/x.rels" is reserved, but "/my_rels/x.rels"
    // is an ordinary part.
    return folder == "/_rels" || folder.ends_with("/_rels");
}

// Decodes percent escapes and lowers ASCII letters in one pass, so "/A%42.PNG" and "/ab.png" share
// the key "/ab.png". A malformed escape stays as text. Decoded bytes are not looked at again, so
// "%2541" becomes "%41"; make a key from a name, not from another key, or it may change once more.
std::string PartKey(std::string_view partName)
{
    std::string key;
    key.reserve(partName.size());
    for (std::size_t i = 0; i < partName.size(); ++i) {
        char c = partName[i];
        if (c == '%' && i + 2 < partName.size()) {
            int high = HexValue(partName[i + 1]);
            int low = HexValue(partName[i + 2]);
            if (high >= 0 && low >= 0) {
                key.push_back(LowerAscii(static_cast<char>(high * 16 + low)));
                i += 2;
                continue;
            }
        }
        key.push_back(LowerAscii(c));
    }
    return key;
}

// Joins a reference to the folder of baseName and works out the dot segments. From
// "/Doc/Pages/1.fpage", "../Fonts/a.ttf" gives the segments Doc, Pages, then drops Pages and ends
// as "/Doc/Fonts/a.ttf". Escapes and letter case are kept, so callers compare the result through
// PartKey. The result is not run through CheckSegments.
std::optional<std::string> ResolvePartReference(std::string_view baseName, std::string_view reference)
{
    while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t')) {
        reference.remove_prefix(1);
    }
    if (auto cut = reference.find_first_of("#?"); cut != std::string_view::npos) {
        reference = reference.substr(0, cut);
    }
    // A reference that was only a fragment, such as "#top", is empty by now and names no other
    // part. One with a scheme points outside the package's own names.
    if (reference.empty() || HasScheme(reference)) {
        return std::nullopt;
    }
    std::string path;
    if (reference.front() == '/' || reference.front() == '\\') {
        path = std::string(reference);
    } else {
        path = std::string(PartFolder(baseName));
        path += reference;
    }
    std::vector<std::string> segments;
    // Position 0 holds the leading slash, given a baseName that starts with one.
    std::size_t start = 1;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty()) {
                // Climbing above the root is refused rather than held at the root, which would
                // name a part the reference did not mean.
                return std::nullopt;
            }
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            // Empty segments are dropped, so doubled slashes count as one.
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    if (segments.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

// Gives "/Doc/_rels/1.fdoc.rels" for "/Doc/1.fdoc", and the package's own relationships for an
// empty name or "/". Any other name must start with a slash, because the file part is cut off by
// the folder's length.
std::string RelationshipsPartName(std::string_view sourceName)
{
    if (sourceName.empty() || sourceName == "/") {
        return "/_rels/.rels";
    }
    std::string_view folder = PartFolder(sourceName);
    std::string_view file = sourceName.substr(folder.size());
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// Only the last segment is searched, so the dot in "/a.b/c" does not count. "/_rels/.rels" gives
// "rels". The view points into partName and must not outlive it.
std::string_view PartExtension(std::string_view partName)
{
    std::size_t slash = partName.rfind('/');
    std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    std::size_t dot = file.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : file.substr(dot + 1);
}

// Splits an item such as "Doc/1.fpage/[2].last.piece" into the base item "Doc/1.fpage", the index
// 2 and the mark of the last piece. Other names give nullopt. The last segment is matched without
// regard to case, while the base item keeps its spelling.
std::optional<PieceName> ParsePieceName(std::string_view item)
{
    std::size_t slash = item.rfind('/');
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    std::string last;
    for (char c : item.substr(slash + 1)) {
        last.push_back(LowerAscii(c));
    }
    // Nine characters is the shortest form there is, "[0].piece".
    if (last.size() < 9 || last.front() != '[') {
        return std::nullopt;
    }
    std::size_t close = last.find(']');
    // The bracket may stand at 10 at the latest, which leaves room for nine digits. The index thus
    // stays at or below 999999999 and cannot overflow, even where unsigned long has 32 bits. A
    // bracket at 1 means there are no digits.
    if (close == std::string::npos || close == 1 || close > 10) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(last).substr(close + 1);
    PieceName piece;
    if (rest == ".last.piece") {
        piece.last = true;
    } else if (rest != ".piece") {
        return std::nullopt;
    }
    unsigned long index = 0;
    for (std::size_t i = 1; i < close; ++i) {
        if (last[i] < '0' || last[i] > '9') {
            return std::nullopt;
        }
        index = index * 10 + static_cast<unsigned long>(last[i] - '0');
    }
    if (index > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    piece.index = static_cast<unsigned>(index);
    piece.baseItem = std::string(item.substr(0, slash));
    return piece;
}

// The slash at the end is part of the result, so callers can append a file name directly:
// "/Doc/1.fdoc" gives "/Doc/". A name without a slash counts as lying in the root.
std::string_view PartFolder(std::string_view partName)
{
    std::size_t slash = partName.rfind('/');
    return slash == std::string_view::npos ? std::string_view("/") : partName.substr(0, slash + 1);
}

}  // namespace qv::pipeline
