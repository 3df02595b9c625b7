/*
 * Turns SAX events of page markup into calls on the write hooks, while keeping the transform that
 * applies to each open element. A start event splits the name, opens a transform level and a
 * property frame where the element needs its own, and then either writes the tag or, for a brush
 * or shape, holds it back. The next event flushes a held-back element, unless it only opens its
 * transform property. End events undo levels, frames and resource scopes in reverse. A false
 * result from a hook, or an exception, fails the event.
 */
#include "RenderFilter/markup/FixedPageSaxHandler.h"

#include <stdexcept>
#include <utility>

#include "qv/comptr.h"

#include "RenderFilter/markup/ResourceDictionarySaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"

namespace quilvane {

using namespace markup;

namespace {

constexpr std::size_t kMaxSpareMatrices = 64;

// Brushes and shapes can get their transform from a child property element, which arrives after
// the start tag, so the tag has to wait for it.
bool IsHeldBack(const std::wstring& name)
{
    return name == kImageBrush || name == kVisualBrush || name == kGlyphs || name == kPath;
}

}  // namespace

// The rank is the only sort key of PropertyFrame: Transform (1) precedes Fill (5) whichever was
// added first. Unlisted names share one rank, so the map takes them all for the same key.
int PropertyRank(std::wstring_view name)
{
    static constexpr std::pair<std::wstring_view, int> kOrder[] = {
        {kResources, 0}, {kTransform, 1}, {kRenderTransform, 2}, {kClip, 3}, {kOpacityMask, 4}, {kFill, 5},
        {kStroke, 6},    {kData, 7},      {kVisual, 8}};
    for (const auto& [property, rank] : kOrder) {
        if (name == property) {
            return rank;
        }
    }
    return 0x7FFFFFFF;
}

// "Path.RenderTransform" gives owner "Path" and name "RenderTransform"; "Canvas" gives an empty
// owner, which is how the event bodies tell an element from a property element.
void SplitElementName(const std::wstring& qualifiedName, std::wstring& owner, std::wstring& name)
{
    const std::size_t dot = qualifiedName.rfind(L'.');
    if (dot == std::wstring::npos) {
        owner.clear();
        name.assign(qualifiedName);
    } else {
        owner.assign(qualifiedName, 0, dot);
        name.assign(qualifiedName, dot + 1);
    }
}

// The page is kept as a plain pointer without a reference, so it must outlive the handler.
FixedPageSaxHandler::FixedPageSaxHandler(IFixedPage* sourcePage, std::shared_ptr<ResourceScopes> resourceScopes)
    : m_sourcePage(sourcePage), m_resourceScopes(std::move(resourceScopes))
{}

FixedPageSaxHandler::~FixedPageSaxHandler() { DestroyNestedHandler(); }

STDMETHODIMP FixedPageSaxHandler::putDocumentLocator(ISAXLocator*) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::startDocument() { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::endDocument() { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::startPrefixMapping(const wchar_t*, int, const wchar_t*, int) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::endPrefixMapping(const wchar_t*, int) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::characters(const wchar_t*, int) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::ignorableWhitespace(const wchar_t*, int) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::processingInstruction(const wchar_t*, int, const wchar_t*, int) { return S_OK; }
STDMETHODIMP FixedPageSaxHandler::skippedEntity(const wchar_t*, int) { return S_OK; }

// No C++ exception may cross the COM boundary into the SAX reader, so a throw from the matrix
// helpers or a failed allocation becomes E_FAIL, which stops the parse.
STDMETHODIMP FixedPageSaxHandler::startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t* qName,
                                               int cchQName, ISAXAttributes* attributes)
{
    try {
        return StartElementBody(SaxName(qName, cchQName), attributes);
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP FixedPageSaxHandler::endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t* qName,
                                             int cchQName)
{
    try {
        return EndElementBody(SaxName(qName, cchQName));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT FixedPageSaxHandler::StartElementBody(const std::wstring& qualifiedName, ISAXAttributes* readerAttributes)
{
    // Events come one at a time, so the split can reuse the same two strings.
    std::wstring& owner = m_eventOwner;
    std::wstring& name = m_eventName;
    SplitElementName(qualifiedName, owner, name);

    // A MatrixTransform inside another element shares its parent's level, so its matrix
    // applies to the parent.
    if (owner.empty() && (name != kMatrixTransform || m_transforms.empty())) {
        // True only when a MatrixTransform is the outermost element and so has a level of its own;
        // the end event reads this to know whether there is one to pop.
        m_ownsMatrixTransformLevel = name == kMatrixTransform;
        PushTransform();
        m_propertyFrames.emplace_back();
    }

    AttributeMap attributes;
    m_attributeNodes.Read(readerAttributes, attributes);
    if (!OnElement(name, attributes)) {
        return E_FAIL;
    }

    if (name == kOpacityMask) {
        // The flush must come before the depth goes up: FlushPendingElement skips the transform
        // hooks at any other depth than 0, and the waiting element itself lies outside the mask.
        if (m_pendingElement && !FlushPendingElement()) {
            return E_FAIL;
        }
        ++m_opacityMaskDepth;
    } else if (m_opacityMaskDepth == 0) {
        if (IsHeldBack(name)) {
            // An element still waiting is written first: dropping its start tag while its end
            // tag is still to come would leave the page unbalanced.
            if (m_pendingElement && !FlushPendingElement()) {
                return E_FAIL;
            }
            m_pendingElement = std::make_unique<PendingElement>();
            m_pendingElement->name = name;
            m_pendingElement->attributes = std::move(attributes);
            return S_OK;
        }
        if (owner.empty() && (name == kCanvas || name == kFixedPage)) {
            if (!m_resourceScopes) {
                return E_FAIL;
            }
            // The element's own frame remembers the scope, so its end removes exactly it.
            m_resourceScopes->emplace_back();
            m_propertyFrames.back().appendedScope = true;
            ApplyTransformAttribute(name, attributes);
        } else if (name == kMatrixTransform) {
            // A waiting parent is flushed only further down, so this matrix is already in the
            // shared level when the brush hook prepends its viewport scale.
            ApplyTransformAttribute(name, attributes);
        } else if (name == kResourceDictionary) {
            if (!OnResourceDictionary(attributes)) {
                return E_FAIL;
            }
        }
        if (m_pendingElement) {
            // The property's start tag is held back too, as a flag. For Path,
            // Path.RenderTransform, MatrixTransform nothing is written until the third start
            // event, where the flush writes the first two tags and the code below the third.
            if (!owner.empty() && (name == kRenderTransform || name == kTransform)) {
                m_pendingElement->hasTransformChild = true;
                return S_OK;
            }
            if (!FlushPendingElement()) {
                return E_FAIL;
            }
        }
    }
    const bool written = WriteStartElement(owner, name, attributes);
    m_attributeNodes.Recycle(attributes);
    return written ? S_OK : E_FAIL;
}

HRESULT FixedPageSaxHandler::EndElementBody(const std::wstring& qualifiedName)
{
    std::wstring& owner = m_eventOwner;
    std::wstring& name = m_eventName;
    SplitElementName(qualifiedName, owner, name);

    // Whatever still waits is written before any end tag, so that every end tag has its
    // start tag in front of it (a transform property element without content, say).
    if (m_pendingElement && !FlushPendingElement()) {
        return E_FAIL;
    }
    bool appendedScope = false;
    if (owner.empty()) {
        // The end tag is written while the element's level and frame still exist, so the hook can
        // use both.
        if (!WriteEndElement(std::wstring(), name)) {
            return E_FAIL;
        }
        if (name != kMatrixTransform || m_ownsMatrixTransformLevel) {
            m_ownsMatrixTransformLevel = false;
            if (const PropertyFrame* frame = BackFrame()) {
                appendedScope = frame->appendedScope;
            }
            PopTransform();
            PopPropertyFrame();
        }
    } else if (!WriteEndElement(owner, name)) {
        return E_FAIL;
    }

    if (name == kOpacityMask) {
        if (--m_opacityMaskDepth < 0) {
            return E_FAIL;
        }
    } else if (name == kCanvas || name == kFixedPage) {
        if (!m_resourceScopes) {
            return E_FAIL;
        }
        // A Canvas inside an opacity mask opened no scope, so its end must not remove the scope of
        // a Canvas around the mask.
        if (appendedScope && !m_resourceScopes->empty()) {
            m_resourceScopes->pop_back();
        }
    } else if (name == kResourceDictionary) {
        m_inSourcedDictionary = false;
    }
    return S_OK;
}

bool FixedPageSaxHandler::FlushPendingElement()
{
    if (!m_pendingElement) {
        return true;
    }
    // Taking the element out first leaves nothing pending while the hooks run, so neither a nested
    // flush nor a throw can lead to it being written twice.
    std::unique_ptr<PendingElement> pending = std::move(m_pendingElement);
    if (m_opacityMaskDepth == 0) {
        if (pending->name == kImageBrush) {
            OnImageBrush(pending->attributes);
        } else if (pending->name == kVisualBrush) {
            OnVisualBrush(pending->attributes);
        } else {
            OnShape(pending->name, pending->attributes);
        }
    }
    if (!WriteStartElement(std::wstring(), pending->name, pending->attributes)) {
        return false;
    }
    if (pending->hasTransformChild) {
        // The flag does not record which property was seen; the name follows from the element,
        // RenderTransform for Glyphs and Path and Transform for the brushes.
        const bool isShape = pending->name == kGlyphs || pending->name == kPath;
        AttributeMap none;
        if (!WriteStartElement(pending->name, std::wstring(isShape ? kRenderTransform : kTransform), none)) {
            return false;
        }
    }
    m_attributeNodes.Recycle(pending->attributes);
    return true;
}

// Prepends the element's own matrix to the current level, so that it acts before those of the
// ancestors: in a Canvas scaled by 2, a Path moved by 10 lands 20 away. A missing attribute, or an
// element such as FixedPage that has none here, leaves the level as it was.
void FixedPageSaxHandler::ApplyTransformAttribute(std::wstring_view name, AttributeMap& attributes)
{
    std::wstring_view attribute;
    if (name == kCanvas || name == kGlyphs || name == kPath) {
        attribute = kRenderTransform;
    } else if (name == kMatrixTransform) {
        attribute = kMatrix;
    } else if (name == kImageBrush || name == kVisualBrush) {
        attribute = kTransform;
    } else {
        return;
    }
    const auto found = attributes.find(attribute);
    if (found == attributes.end()) {
        return;
    }
    Matrix& current = CurrentMatrix();
    const std::wstring key = StaticResourceKey(found->second);
    if (key.empty()) {
        Matrix parsed;
        if (ParseMatrix(found->second, parsed)) {
            MultiplyPrepend(current, parsed);
        } else {
            // A value that cannot be read zeroes the level instead of leaving the parent's
            // transform in force; levels opened below it start from that zero.
            SetZero(current);
        }
        return;
    }
    const ResourceEntry& entry = FindResource(*m_resourceScopes, key);
    if (entry.name == kMatrixTransform && entry.matrix) {
        MultiplyPrepend(current, *entry.matrix);
    } else {
        SetZero(current);
    }
}

// Adds the scale from Viewbox to Viewport to the brush's own transform: a Viewbox of 200 by 100
// and a Viewport of 50 by 50 give 0.25 and 0.5. Only the sizes count, not the positions. If either
// rectangle is missing or unreadable, the level becomes zero.
void FixedPageSaxHandler::ApplyBrushTransform(std::wstring_view name, AttributeMap& attributes)
{
    ApplyTransformAttribute(name, attributes);
    Matrix& current = CurrentMatrix();
    const auto viewbox = attributes.find(kViewbox);
    const auto viewport = attributes.find(kViewport);
    RectValue box;
    RectValue port;
    if (viewbox != attributes.end() && viewport != attributes.end() && ParseRect(viewbox->second, box) &&
        ParseRect(viewport->second, port)) {
        ScalePrepend(current, port.width / box.width, port.height / box.height);
    } else {
        SetZero(current);
    }
}

void FixedPageSaxHandler::OnImageBrush(AttributeMap& attributes) { ApplyBrushTransform(kImageBrush, attributes); }

void FixedPageSaxHandler::OnVisualBrush(AttributeMap& attributes) { ApplyBrushTransform(kVisualBrush, attributes); }

void FixedPageSaxHandler::OnShape(const std::wstring& name, AttributeMap& attributes)
{
    ApplyTransformAttribute(name, attributes);
}

// Without a Source, a nested handler that shares the scopes is set up for the inline dictionary
// and replaces any earlier one. With a Source, the other part is parsed to its end before this
// event returns.
bool FixedPageSaxHandler::OnResourceDictionary(AttributeMap& attributes)
{
    if (m_sourcePage == nullptr) {
        return false;
    }
    const auto source = attributes.find(kSource);
    if (source == attributes.end()) {
        DestroyNestedHandler();
        m_nestedHandler =
            new ResourceDictionarySaxHandler(m_sourcePage, m_resourceScopes, m_isDictionaryPart, m_baseFolder);
        return true;
    }
    m_inSourcedDictionary = true;
    return ParseSourcedDictionary(source->second);
}

bool FixedPageSaxHandler::ParseSourcedDictionary(const std::wstring& source)
{
    // The folder keeps its separator: "/Resources/Shared.dict" gives "/Resources/", and a source
    // without a separator gives an empty folder.
    const std::size_t separator = source.find_last_of(L"/\\");
    const std::wstring folder = separator == std::wstring::npos ? std::wstring() : source.substr(0, separator + 1);

    ComPtr<IUnknown> part;
    ComPtr<IPartResourceDictionary> dictionary;
    ComPtr<IPrintReadStream> stream;
    if (FAILED(m_sourcePage->GetPagePart(source.c_str(), part.put())) || !part || FAILED(part.As(&dictionary)) ||
        FAILED(dictionary->GetStream(stream.put())) || !stream) {
        return false;
    }
    ComPtr<ResourceDictionarySaxHandler> handler;
    handler.Attach(new ResourceDictionarySaxHandler(m_sourcePage, m_resourceScopes, true, folder));
    return ParseMarkup(stream.Get(), handler.Get()) == S_OK;
}

// The outermost level starts as identity and each deeper one as a copy of its parent. That is why
// the hooks need only prepend the element's own matrix, and why a pop brings the parent's back.
void FixedPageSaxHandler::PushTransform()
{
    if (m_transforms.empty()) {
        auto identity = std::make_unique<Matrix>();
        if (identity->GetLastStatus() != Ok) {
            throw std::runtime_error("Matrix.Reset failed.");
        }
        SetIdentity(*identity);
        m_transforms.push_back(std::move(identity));
        return;
    }
    // A spare level takes the current elements; it is only kept while its status is clean.
    if (!m_spareMatrices.empty()) {
        MatrixPtr level = std::move(m_spareMatrices.back());
        m_spareMatrices.pop_back();
        REAL elements[6];
        if (m_transforms.back()->GetElements(elements) == Ok &&
            level->SetElements(elements[0], elements[1], elements[2], elements[3], elements[4], elements[5]) == Ok) {
            m_transforms.push_back(std::move(level));
            return;
        }
    }
    // A level whose copy cannot be made would carry no usable transform: the event fails.
    Matrix* copy = m_transforms.back()->Clone();
    if (copy == nullptr) {
        throw std::runtime_error("Matrix.Clone failed.");
    }
    m_transforms.emplace_back(copy);
}

void FixedPageSaxHandler::PopTransform()
{
    if (m_transforms.empty()) {
        return;
    }
    if (m_spareMatrices.size() < kMaxSpareMatrices && m_transforms.back()->GetLastStatus() == Ok) {
        m_spareMatrices.push_back(std::move(m_transforms.back()));
    }
    m_transforms.pop_back();
}

// The reference is good until the level is popped; after that the same object may serve as another
// element's level. With no level open this throws, which the event wrappers turn into E_FAIL.
Matrix& FixedPageSaxHandler::CurrentMatrix()
{
    if (m_transforms.empty()) {
        throw std::runtime_error("no transform level");
    }
    return *m_transforms.back();
}

const Matrix& FixedPageSaxHandler::CurrentMatrix() const
{
    if (m_transforms.empty()) {
        throw std::runtime_error("no transform level");
    }
    return *m_transforms.back();
}

PropertyFrame* FixedPageSaxHandler::BackFrame() noexcept
{
    return m_propertyFrames.empty() ? nullptr : &m_propertyFrames.back();
}

void FixedPageSaxHandler::PopPropertyFrame() noexcept
{
    if (!m_propertyFrames.empty()) {
        m_propertyFrames.pop_back();
    }
}

// StartElementBody opens level and frame as a pair, so they must be closed as a pair or the two
// stacks no longer match.
void FixedPageSaxHandler::CloseDictionaryLevel() noexcept
{
    PopTransform();
    PopPropertyFrame();
}

bool FixedPageSaxHandler::NestedHandlerFinished() const
{
    return m_nestedHandler != nullptr && m_nestedHandler->IsFinished();
}

// The member is cleared before Release, so code that runs during the handler's destruction already
// finds none. A second call does nothing.
void FixedPageSaxHandler::DestroyNestedHandler() noexcept
{
    if (m_nestedHandler != nullptr) {
        std::exchange(m_nestedHandler, nullptr)->Release();
    }
}

}  // namespace quilvane
