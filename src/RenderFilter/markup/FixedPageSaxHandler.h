// The SAX content handler both page-markup handlers derive from. It walks fixed-page markup
// and keeps what both need: the accumulated transform per open element, the brush or shape
// whose start tag waits until its transform is known, the generated property elements per
// open element, the resource scopes, and the depth of opacity masks (nothing inside them is
// rewritten). The derived class's hooks do the writing.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RenderFilter/markup/ResourceEntry.h"
#include "qv/comobject.h"
#include "qv/xpsparts.h"
#include "utility/GdiplusScope.h"
#include "utility/MarkupWriter.h"

namespace quilvane {

class ResourceDictionarySaxHandler;

// Names the handlers react to, compared exactly.
namespace markup {
inline constexpr std::wstring_view kOpacityMask = L"OpacityMask";
inline constexpr std::wstring_view kKey = L"x:Key";
inline constexpr std::wstring_view kResourceDictionary = L"ResourceDictionary";
inline constexpr std::wstring_view kImageBrush = L"ImageBrush";
inline constexpr std::wstring_view kImageSource = L"ImageSource";
inline constexpr std::wstring_view kViewbox = L"Viewbox";
inline constexpr std::wstring_view kViewport = L"Viewport";
inline constexpr std::wstring_view kTransform = L"Transform";
inline constexpr std::wstring_view kRenderTransform = L"RenderTransform";
inline constexpr std::wstring_view kMatrixTransform = L"MatrixTransform";
inline constexpr std::wstring_view kMatrix = L"Matrix";
inline constexpr std::wstring_view kColor = L"Color";
inline constexpr std::wstring_view kFill = L"Fill";
inline constexpr std::wstring_view kStroke = L"Stroke";
inline constexpr std::wstring_view kCanvas = L"Canvas";
inline constexpr std::wstring_view kFixedPage = L"FixedPage";
inline constexpr std::wstring_view kPath = L"Path";
inline constexpr std::wstring_view kGlyphs = L"Glyphs";
inline constexpr std::wstring_view kVisualBrush = L"VisualBrush";
inline constexpr std::wstring_view kSource = L"Source";
inline constexpr std::wstring_view kClip = L"Clip";
inline constexpr std::wstring_view kFontUri = L"FontUri";
inline constexpr std::wstring_view kData = L"Data";
inline constexpr std::wstring_view kResources = L"Resources";
inline constexpr std::wstring_view kVisual = L"Visual";
}  // namespace markup

// Position of a property element in the order the markup schema wants (Resources first, Visual
// last); any other name sorts after all of them.
int PropertyRank(std::wstring_view name);

struct PropertyRankLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return PropertyRank(a) < PropertyRank(b); }
};

// Generated property elements of one open element, by property position; a second entry of
// an equal position is ignored. The text is inner markup (page handler) or a resource key
// (dictionary handler).
struct PropertyFrame {
    std::map<std::wstring, std::wstring, PropertyRankLess> properties;
    // Whether this element's start appended a resource scope that its end must remove.
    bool appendedScope = false;
};

struct PendingElement {
    bool hasTransformChild = false;
    AttributeMap attributes;
    std::wstring name;
};

class FixedPageSaxHandler : public QvComObject<FixedPageSaxHandler, ISAXContentHandler> {
public:
    FixedPageSaxHandler(IFixedPage* sourcePage, std::shared_ptr<ResourceScopes> resourceScopes);
    ~FixedPageSaxHandler() override;
    FixedPageSaxHandler(const FixedPageSaxHandler&) = delete;
    FixedPageSaxHandler& operator=(const FixedPageSaxHandler&) = delete;

    // ISAXContentHandler
    STDMETHODIMP putDocumentLocator(ISAXLocator* locator) override;
    STDMETHODIMP startDocument() override;
    STDMETHODIMP endDocument() override;
    STDMETHODIMP startPrefixMapping(const wchar_t* prefix, int cchPrefix, const wchar_t* uri, int cchUri) override;
    STDMETHODIMP endPrefixMapping(const wchar_t* prefix, int cchPrefix) override;
    STDMETHODIMP startElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                              int cchLocalName, const wchar_t* qName, int cchQName,
                              ISAXAttributes* attributes) override;
    STDMETHODIMP endElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                            int cchLocalName, const wchar_t* qName, int cchQName) override;
    STDMETHODIMP characters(const wchar_t* chars, int cchChars) override;
    STDMETHODIMP ignorableWhitespace(const wchar_t* chars, int cchChars) override;
    STDMETHODIMP processingInstruction(const wchar_t* target, int cchTarget, const wchar_t* data, int cchData) override;
    STDMETHODIMP skippedEntity(const wchar_t* name, int cchName) override;

protected:
    virtual bool FlushPendingElement();
    virtual void ApplyTransformAttribute(std::wstring_view name, AttributeMap& attributes);
    virtual void ApplyBrushTransform(std::wstring_view name, AttributeMap& attributes);
    virtual void OnImageBrush(AttributeMap& attributes);
    virtual void OnVisualBrush(AttributeMap& attributes);
    virtual void OnShape(const std::wstring& name, AttributeMap& attributes);
    virtual bool OnResourceDictionary(AttributeMap& attributes);
    virtual bool OnElement(const std::wstring& name, AttributeMap& attributes) = 0;
    virtual bool WriteStartElement(const std::wstring& owner, const std::wstring& name, AttributeMap& attributes) = 0;
    virtual bool WriteEndElement(const std::wstring& owner, const std::wstring& name) = 0;

    // The event bodies, without the catch-all; derived event overrides call these.
    HRESULT StartElementBody(const std::wstring& qualifiedName, ISAXAttributes* attributes);
    HRESULT EndElementBody(const std::wstring& qualifiedName);

    void PushTransform();
    void PopTransform();
    Matrix& CurrentMatrix();
    const Matrix& CurrentMatrix() const;
    int OpacityMaskDepth() const noexcept { return m_opacityMaskDepth; }
    PropertyFrame* BackFrame() noexcept;
    void PopPropertyFrame() noexcept;
    // Closes the level and frame a dictionary element opened, once its nested handler is done.
    void CloseDictionaryLevel() noexcept;

    // Ends the nested handler when it reports that its dictionary is done.
    bool NestedHandlerFinished() const;
    void DestroyNestedHandler() noexcept;

    IFixedPage* m_sourcePage;
    bool m_isDictionaryPart = false;
    bool m_inSourcedDictionary = false;
    std::wstring m_baseFolder;
    ResourceDictionarySaxHandler* m_nestedHandler = nullptr;
    std::shared_ptr<ResourceScopes> m_resourceScopes;

private:
    bool ParseSourcedDictionary(const std::wstring& source);

    // GDI+ stays started while any handler (and so any of its matrices) exists.
    GdiplusScope m_gdiplus;
    std::deque<MatrixPtr> m_transforms;
    std::deque<PropertyFrame> m_propertyFrames;
    int m_opacityMaskDepth = 0;
    bool m_ownsMatrixTransformLevel = false;
    std::unique_ptr<PendingElement> m_pendingElement;
    // Popped levels and read attribute sets, reused by the next elements.
    std::vector<MatrixPtr> m_spareMatrices;
    AttributeNodePool m_attributeNodes;
    std::wstring m_eventOwner;
    std::wstring m_eventName;
};

// Splits a qualified element name at its last full stop into owner and name.
void SplitElementName(const std::wstring& qualifiedName, std::wstring& owner, std::wstring& name);

}  // namespace quilvane
