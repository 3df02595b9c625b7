/*
 * Records the resources of a dictionary as ready-made markup in a scope shared with the handler
 * that uses them. An element with a key opens an entry; the tags up to its end are appended to it,
 * with the position and transform of each image brush outside opacity masks, so that a later use
 * can convert the images. References to finished resources are expanded while recording, which
 * leaves an entry's markup complete in itself. A running total in the shared scopes bounds the
 * size.
 */
#include "RenderFilter/markup/ResourceDictionarySaxHandler.h"

#include <stdexcept>
#include <vector>

#include "RenderFilter/markup/MarkupPatterns.h"
#include "RenderFilter/markup/SaxParse.h"

namespace quilvane {

using namespace markup;

ResourceDictionarySaxHandler::ResourceDictionarySaxHandler(IFixedPage* sourcePage,
                                                           std::shared_ptr<ResourceScopes> resourceScopes,
                                                           bool isDictionaryPart, std::wstring baseFolder)
    : FixedPageSaxHandler(sourcePage, std::move(resourceScopes))
{
    m_isDictionaryPart = isDictionaryPart;
    m_baseFolder = std::move(baseFolder);
    if (m_resourceScopes && !m_resourceScopes->empty()) {
        // The innermost scope at construction receives the resources. StartEvent compares this
        // address with the innermost scope of the moment to tell whether a dictionary lies
        // directly in the target. Without a scope it keeps its initial value, and a null target
        // makes OnElement refuse keyed elements.
        m_targetScope = &m_resourceScopes->back();
    }
}

STDMETHODIMP ResourceDictionarySaxHandler::startElement(const wchar_t* namespaceUri, int cchNamespaceUri,
                                                        const wchar_t* localName, int cchLocalName,
                                                        const wchar_t* qName, int cchQName, ISAXAttributes* attributes)
{
    // As exceptions must not reach the SAX reader, they become a failure code.
    try {
        return StartEvent(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName, attributes);
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP ResourceDictionarySaxHandler::endElement(const wchar_t* namespaceUri, int cchNamespaceUri,
                                                      const wchar_t* localName, int cchLocalName, const wchar_t* qName,
                                                      int cchQName)
{
    try {
        return EndEvent(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ResourceDictionarySaxHandler::StartEvent(const wchar_t* namespaceUri, int cchNamespaceUri,
                                                 const wchar_t* localName, int cchLocalName, const wchar_t* qName,
                                                 int cchQName, ISAXAttributes* attributes)
{
    // Unlike the page handler, nothing is copied here: the content of a nested dictionary belongs
    // to that dictionary's own scope and not to the entry being recorded.
    if (m_nestedHandler != nullptr) {
        return m_nestedHandler->startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName,
                                             attributes);
    }
    const std::wstring qualifiedName = SaxName(qName, cchQName);
    // The root of a dictionary part, and dictionaries directly inside it, add nothing: their
    // resources belong to the target scope as if they stood in the root.
    if (qualifiedName == kResourceDictionary && m_resourceScopes && !m_resourceScopes->empty() &&
        &m_resourceScopes->back() == m_targetScope) {
        // Swallowed starts are counted so that EndEvent can pair their end tags. A root with one
        // dictionary directly inside it counts to 2, and the two ends bring it back to 0.
        ++m_skippedDictionaries;
        return S_OK;
    }
    return StartElementBody(qualifiedName, attributes);
}

HRESULT ResourceDictionarySaxHandler::EndEvent(const wchar_t* namespaceUri, int cchNamespaceUri,
                                               const wchar_t* localName, int cchLocalName, const wchar_t* qName,
                                               int cchQName)
{
    if (m_nestedHandler != nullptr) {
        const HRESULT hr =
            m_nestedHandler->endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
        if (hr == S_OK && NestedHandlerFinished()) {
            DestroyNestedHandler();
            CloseDictionaryLevel();
            // The nested handler consumed this end tag, so the element count of the open entry is
            // lowered here instead of at the bottom of the method.
            LeaveElement();
        }
        return hr;
    }
    const std::wstring qualifiedName = SaxName(qName, cchQName);
    if (qualifiedName == kResourceDictionary) {
        // Tried before the skipped count: a dictionary taken from another part opened a level of
        // its own, which its end tag has to close.
        if (m_inSourcedDictionary) {
            m_inSourcedDictionary = false;
            CloseDictionaryLevel();
            LeaveElement();
        } else if (m_skippedDictionaries > 0) {
            --m_skippedDictionaries;
        } else {
            // No counted start is left to match, so this end tag is taken for the end of the
            // handler's own dictionary.
            m_finished = true;
        }
        return S_OK;
    }
    // The end tag is recorded before the count drops, so the entry is not marked finished until
    // its markup is complete.
    const HRESULT hr = EndElementBody(qualifiedName);
    LeaveElement();
    return hr;
}

// Counterpart of the counting in OnElement. A keyed element with one child goes 1, 2, 1, 0, and at
// 0 the entry is closed and may be referenced. Outside an entry the count stays at 0.
void ResourceDictionarySaxHandler::LeaveElement()
{
    if (m_openInEntry > 0 && --m_openInEntry == 0) {
        if (ResourceEntry* entry = CurrentEntry()) {
            entry->open = false;
        }
    }
}

// An entry still being recorded is treated like a missing one, so a reference from inside it gets
// null and not half-written markup.
const ResourceEntry* ResourceDictionarySaxHandler::FinishedResource(const std::wstring& key) const
{
    const ResourceEntry* entry = FindResourceEntry(*m_resourceScopes, key);
    return entry == nullptr || entry->open ? nullptr : entry;
}

bool ResourceDictionarySaxHandler::OnResourceDictionary(AttributeMap& attributes)
{
    // A dictionary part that names another part would chain parts without end.
    if (m_isDictionaryPart && attributes.count(kSource) != 0) {
        return false;
    }
    return FixedPageSaxHandler::OnResourceDictionary(attributes);
}

bool ResourceDictionarySaxHandler::OnElement(const std::wstring& name, AttributeMap& attributes)
{
    bool startsEntry = false;
    if (const auto key = attributes.find(kKey); key != attributes.end()) {
        if (m_targetScope == nullptr) {
            return false;
        }
        // An existing key is not overwritten; the inserted flag tells the first resource of a key
        // from a repeated one.
        auto [entry, inserted] = m_targetScope->try_emplace(key->second);
        if (inserted) {
            entry->second.name = name;
            // A new matrix is the identity. It takes another value if the entry turns out to be a
            // MatrixTransform, whose Matrix attribute WriteStartElement parses into it.
            entry->second.matrix = std::make_unique<Matrix>();
            entry->second.open = true;
            m_currentKey = key->second;
            startsEntry = true;
        } else {
            // The first resource of a key stays as it was: a second one recorded into it would
            // put two elements where one is used.
            m_currentKey.clear();
        }
        // Removed so that the key is not recorded: the markup is later placed where it is used,
        // outside a dictionary.
        attributes.erase(key);
    }
    // Counted from the entry's own element on; its end closes the entry (LeaveElement).
    if (startsEntry) {
        m_openInEntry = 1;
    } else if (m_openInEntry > 0) {
        ++m_openInEntry;
    }

    // Sorts the attributes into plain values, which stay, and static references, which move to the
    // property frame. Names to remove are collected first because erasing inside the loop would
    // invalidate its iterator.
    std::vector<std::wstring> referencing;
    for (auto& [attribute, value] : attributes) {
        std::wstring key = StaticResourceKey(value);
        if (key.empty()) {
            // Relative names count from the folder of the dictionary part, but the markup ends up
            // in a page elsewhere, so they are made independent of it now.
            if (m_isDictionaryPart && !m_baseFolder.empty()) {
                ResolveRelativeUris(attribute, value);
            }
            continue;
        }
        PropertyFrame* frame = BackFrame();
        if (frame == nullptr) {
            return false;
        }
        // A referenced transform has to act on the current matrix at once, since brushes recorded
        // beneath this element store that matrix. A missing or unfinished resource fails the
        // element.
        if (attribute == kRenderTransform || attribute == kTransform) {
            const ResourceEntry* transform = FinishedResource(key);
            if (transform == nullptr || !transform->matrix) {
                return false;
            }
            MultiplyPrepend(CurrentMatrix(), *transform->matrix);
        }
        // The frame holds the resource's key here, not markup as in the page handler;
        // InlineFrameEntries looks it up when the property is written. The key is moved away, so
        // this has to follow its use above.
        frame->properties.try_emplace(attribute, std::move(key));
        referencing.push_back(attribute);
    }
    for (const std::wstring& attribute : referencing) {
        attributes.erase(attribute);
    }
    return true;
}

// Knows which attributes carry a URI and where in the value it sits. True means the value was
// changed; on false it keeps its text, surrounding space included.
bool ResourceDictionarySaxHandler::ResolveRelativeUris(const std::wstring& name, std::wstring& value) const
{
    std::wstring trimmed(TrimSpace(value));
    if (name == kFontUri) {
        if (ResolveRelativeUri(trimmed)) {
            value = std::move(trimmed);
            return true;
        }
        return false;
    }
    if (name == kImageSource) {
        std::array<std::wstring, 5> groups;
        if (MatchColorConvertedBitmap(trimmed, groups)) {
            // Image and profile are resolved in separate statements so that an absolute image name
            // does not stop a relative profile from being resolved. One change is enough to
            // rebuild the value.
            const bool image = ResolveRelativeUri(groups[1]);
            const bool profile = ResolveRelativeUri(groups[3]);
            if (!image && !profile) {
                return false;
            }
            value = groups[0] + groups[1] + groups[2] + groups[3] + groups[4];
            return true;
        }
        if (ResolveRelativeUri(trimmed)) {
            value = std::move(trimmed);
            return true;
        }
        return false;
    }
    // These attributes mostly hold plain colours; just the profile URI inside a context colour,
    // the second group, is resolved.
    if (name == kColor || name == kFill || name == kStroke) {
        std::array<std::wstring, 3> groups;
        if (MatchContextColor(trimmed, groups) && ResolveRelativeUri(groups[1])) {
            value = groups[0] + groups[1] + groups[2];
            return true;
        }
    }
    return false;
}

bool ResourceDictionarySaxHandler::ResolveRelativeUri(std::wstring& uri) const
{
    // Rooted names and those with a scheme do not depend on the folder and stay as they are.
    if ((!uri.empty() && (uri[0] == L'/' || uri[0] == L'\\')) || HasUriScheme(uri)) {
        return false;
    }
    // A plain insertion: the folder "/Resources/" turns "a.png" into "/Resources/a.png", so the
    // folder must end in its separator. Parent steps such as "../" are kept, not folded.
    uri.insert(0, m_baseFolder);
    return true;
}

ResourceEntry* ResourceDictionarySaxHandler::CurrentEntry()
{
    if (m_targetScope == nullptr) {
        return nullptr;
    }
    // Looked up by key at each call, so no pointer to the entry has to be kept between events.
    const auto found = m_targetScope->find(m_currentKey);
    return found == m_targetScope->end() ? nullptr : &found->second;
}

// Writes the frame's pending references whose rank is below belowRank, in map order, and erases
// each one once it is in the entry. A reference to a missing or unfinished resource makes the call
// fail; having no frame counts as nothing to do.
bool ResourceDictionarySaxHandler::InlineFrameEntries(const std::wstring& owner, int belowRank, ResourceEntry& entry)
{
    PropertyFrame* frame = BackFrame();
    if (frame == nullptr) {
        return true;
    }
    auto& properties = frame->properties;
    for (auto property = properties.begin(); property != properties.end();) {
        if (PropertyRank(property->first) >= belowRank) {
            break;
        }
        const ResourceEntry* referenced = FinishedResource(property->second);
        if (referenced == nullptr || !InlineResource(owner, property->first, *referenced, entry)) {
            return false;
        }
        property = properties.erase(property);
    }
    return true;
}

bool ResourceDictionarySaxHandler::WriteStartElement(const std::wstring& owner, const std::wstring& name,
                                                     AttributeMap& attributes)
{
    // Dropped without an error: tags outside a recorded resource, and the wrappers around
    // dictionaries, which are not part of a resource's own markup.
    if (m_currentKey.empty() || name == kResources || name == kResourceDictionary) {
        return true;
    }
    ResourceEntry* entry = CurrentEntry();
    if (entry == nullptr) {
        return false;
    }
    std::wstring fullName = name;
    if (!owner.empty()) {
        // A property element is about to open, so pending properties that rank before it have to
        // be expanded into the entry first.
        if (!InlineFrameEntries(owner, PropertyRank(name), *entry)) {
            return false;
        }
        fullName = owner + L"." + name;
    }
    std::wstring& markup = entry->markup;
    const std::size_t before = markup.size();
    markup += L'<';
    markup += fullName;
    // Brushes in an opacity mask are never converted, so their tags are recorded without spans.
    if (OpacityMaskDepth() == 0) {
        ImageBrushRecord* record = nullptr;
        if (name == kImageBrush && owner.empty()) {
            // The matrix is cloned because the current one goes on changing as elements open and
            // close, while the record needs its value at this brush.
            entry->imageBrushes.push_back(ImageBrushRecord{CloneOrIdentity(CurrentMatrix())});
            // Stays valid through the loop below, which adds nothing to the vector.
            record = &entry->imageBrushes.back();
        }
        for (const auto& [attribute, value] : attributes) {
            markup += L' ';
            markup += attribute;
            markup += L"=\"";
            // The span covers the escaped value between the quotes, counted from the start of the
            // entry's markup. If ImageSource comes first in an ImageBrush that opens the entry,
            // the text before it is 25 units long, so the offset is 25.
            const std::size_t offset = markup.size();
            AppendAttributeValue(markup, value);
            const std::size_t length = markup.size() - offset;
            if (record != nullptr && attribute == kImageSource) {
                record->sourceOffset = offset;
                record->sourceLength = length;
            } else if (record != nullptr && attribute == kViewbox) {
                record->viewboxOffset = offset;
                record->viewboxLength = length;
            } else if (name == entry->name && name == kMatrixTransform && attribute == kMatrix &&
                       !ParseMatrix(value, *entry->matrix)) {
                return false;
            }
            markup += L'"';
        }
    } else {
        markup += FormatAttributes(attributes);
    }
    markup += L'>';
    // The total is shared through the scopes, so it limits the recorded markup of the dictionaries
    // together and not of one entry.
    m_resourceScopes->recordedUnits += markup.size() - before;
    return m_resourceScopes->recordedUnits <= kMaxRecordedMarkup;
}

bool ResourceDictionarySaxHandler::WriteEndElement(const std::wstring& owner, const std::wstring& name)
{
    if (m_currentKey.empty() || name == kResources || name == kResourceDictionary) {
        return true;
    }
    ResourceEntry* entry = CurrentEntry();
    if (entry == nullptr) {
        return false;
    }
    // The limit is exclusive, so a property whose rank is 0x7FFFFFFF itself stops this pass and is
    // left to the loop below.
    if (owner.empty() && name != kMatrixTransform && !InlineFrameEntries(name, 0x7FFFFFFF, *entry)) {
        return false;
    }
    // Entries of the last rank (names outside the order table) are written too.
    if (owner.empty() && name != kMatrixTransform) {
        if (PropertyFrame* frame = BackFrame()) {
            for (const auto& [property, key] : frame->properties) {
                const ResourceEntry* referenced = FinishedResource(key);
                if (referenced == nullptr || !InlineResource(name, property, *referenced, *entry)) {
                    return false;
                }
            }
            // The loop does not erase as it goes, so the frame is emptied here to keep its
            // references from being expanded again.
            frame->properties.clear();
        }
    }
    const std::wstring fullName = owner.empty() ? name : owner + L"." + name;
    entry->markup += L"</";
    entry->markup += fullName;
    entry->markup += L'>';
    // The 3 units are the two of the opening mark and the closing bracket.
    m_resourceScopes->recordedUnits += fullName.size() + 3;
    return m_resourceScopes->recordedUnits <= kMaxRecordedMarkup;
}

// Copies a finished resource into the entry as a property element and takes over its image brush
// records, moved to their new place. Since the copied markup already has its own references
// expanded, one level of copying is enough.
bool ResourceDictionarySaxHandler::InlineResource(const std::wstring& owner, const std::wstring& property,
                                                  const ResourceEntry& referenced, ResourceEntry& entry)
{
    const std::wstring fullName = owner.empty() ? property : owner + L"." + property;
    // The referenced entry may be the entry itself: take what is needed before appending.
    const std::wstring inner = referenced.markup;
    const std::size_t records = referenced.imageBrushes.size();
    // Charged before anything is appended, because entries that refer to each other can multiply
    // in size: each one that uses the previous twice doubles it. The name stands in both tags, and
    // the brackets and slash make 5, so 100 units under a name of 9 cost 123.
    m_resourceScopes->recordedUnits += inner.size() + 2 * fullName.size() + 5;
    if (m_resourceScopes->recordedUnits > kMaxRecordedMarkup) {
        return false;
    }
    entry.markup += L'<';
    entry.markup += fullName;
    entry.markup += L'>';
    // Recorded offsets count from the start of the referenced markup, which begins here in the
    // entry. With base 40, a source recorded at 25 is found at 65.
    const std::size_t base = entry.markup.size();
    entry.markup += inner;
    entry.markup += L"</";
    entry.markup += fullName;
    entry.markup += L'>';
    // The markup is kept but its records are not, so images in an opacity mask stay unconverted,
    // as they do when the mask is written out directly.
    if (property == kOpacityMask) {
        return true;
    }
    const Matrix& current = CurrentMatrix();
    for (std::size_t i = 0; i < records; ++i) {
        const ImageBrushRecord& record = referenced.imageBrushes[i];
        // A record without a transform starts from the identity, so the multiplication below has a
        // matrix to work on.
        ImageBrushRecord copy{record.transform ? CloneOrIdentity(*record.transform) : std::make_unique<Matrix>(),
                              record.sourceOffset + base, record.sourceLength, record.viewboxOffset + base,
                              record.viewboxLength};
        // Appended, so the brush's own transform acts first and then the matrix at the place of
        // use. The page's matrix is added later, when the page handler inlines the entry.
        if (copy.transform->Multiply(current, MatrixOrderAppend) != Ok) {
            throw std::runtime_error("Matrix.Multiply failed.");
        }
        entry.imageBrushes.push_back(std::move(copy));
    }
    return true;
}

}  // namespace quilvane
