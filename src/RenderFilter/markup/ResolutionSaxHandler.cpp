/*
 * Writes a fixed page's markup back out while swapping in converted images. SAX events go to the
 * base class, which calls the hooks here: brushes are changed in their attribute map before the
 * tag is written, and a brush reached through a static resource becomes markup kept in the current
 * property frame until its place among the child elements comes. While a nested handler is active,
 * tags are copied straight to the output and the event is passed on to it.
 */
#include "RenderFilter/markup/ResolutionSaxHandler.h"

#include <algorithm>
#include <array>

#include "RenderFilter/markup/MarkupPatterns.h"
#include "RenderFilter/markup/ResourceDictionarySaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"

namespace quilvane {

using namespace markup;

namespace {

// The part of an entry's markup a record names, or false when the span lies outside it.
bool RecordSpan(const std::wstring& markup, std::uint64_t offset, std::uint64_t length, std::wstring& span)
{
    // Compared by subtraction, so a huge offset or length cannot wrap round. With 50 units of
    // markup, offset 40 and length 20 fail because 20 exceeds the 10 that are left.
    if (offset > markup.size() || length > markup.size() - offset) {
        return false;
    }
    span = markup.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
}

std::wstring EscapedValue(const std::wstring& value)
{
    std::wstring out;
    AppendAttributeValue(out, value);
    return out;
}

}  // namespace

ResolutionSaxHandler::ResolutionSaxHandler(IFixedPage* sourcePage, std::ostream& output,
                                           ImageConversionContext* context)
    : FixedPageSaxHandler(sourcePage, std::make_shared<ResourceScopes>()), m_context(context), m_output(output)
{}

STDMETHODIMP ResolutionSaxHandler::startElement(const wchar_t* namespaceUri, int cchNamespaceUri,
                                                const wchar_t* localName, int cchLocalName, const wchar_t* qName,
                                                int cchQName, ISAXAttributes* attributes)
{
    // An exception must not cross the COM callback into the SAX reader, so it becomes a failure
    // code that ends the parse.
    try {
        return StartEvent(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName, attributes);
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP ResolutionSaxHandler::endElement(const wchar_t* namespaceUri, int cchNamespaceUri,
                                              const wchar_t* localName, int cchLocalName, const wchar_t* qName,
                                              int cchQName)
{
    try {
        return EndEvent(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ResolutionSaxHandler::StartEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                                         int cchLocalName, const wchar_t* qName, int cchQName,
                                         ISAXAttributes* attributes)
{
    // The nested handler records the dictionary but does not write to this output, so the tag is
    // copied here first.
    if (m_nestedHandler != nullptr) {
        WriteStartElementVerbatim(SaxName(qName, cchQName), attributes);
        return m_nestedHandler->startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName,
                                             attributes);
    }
    return StartElementBody(SaxName(qName, cchQName), attributes);
}

HRESULT ResolutionSaxHandler::EndEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                                       int cchLocalName, const wchar_t* qName, int cchQName)
{
    if (m_nestedHandler != nullptr) {
        WriteEndElementVerbatim(SaxName(qName, cchQName));
        const HRESULT hr =
            m_nestedHandler->endElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName, cchQName);
        // This end tag closed the dictionary itself. The nested handler is dropped together with
        // its level, and the next event goes to this class again.
        if (hr == S_OK && NestedHandlerFinished()) {
            DestroyNestedHandler();
            CloseDictionaryLevel();
        }
        return hr;
    }
    return EndElementBody(SaxName(qName, cchQName));
}

bool ResolutionSaxHandler::OnElement(const std::wstring& name, AttributeMap& attributes)
{
    // Nothing inside an opacity mask is rewritten; the account still hears of its images.
    if (m_context != nullptr && OpacityMaskDepth() > 0 && name == kImageBrush) {
        const auto source = attributes.find(kImageSource);
        if (source != attributes.end()) {
            // For a colour-converted bitmap the second group is the image's URI; otherwise the
            // whole trimmed value is.
            const std::wstring trimmed(TrimSpace(source->second));
            std::array<std::wstring, 5> groups;
            m_context->Pass(MatchColorConvertedBitmap(trimmed, groups) ? groups[1] : trimmed, ImageReason::OpacityMask);
        }
    }
    return true;
}

bool ResolutionSaxHandler::ConvertImage(const std::wstring& uri, const Matrix& transform, ImageConversionResult& result)
{
    // Both scales multiply the Viewbox, so a zero or negative one would collapse or flip it. Such
    // a result counts as no conversion, and callers then leave the brush as it was.
    return m_context != nullptr && m_context->Convert(uri, transform, result) && result.scaleX > 0 && result.scaleY > 0;
}

void ResolutionSaxHandler::OnImageBrush(AttributeMap& attributes)
{
    const auto source = attributes.find(kImageSource);
    const auto viewbox = attributes.find(kViewbox);
    if (source == attributes.end() || viewbox == attributes.end()) {
        return;
    }
    // Must come before the conversion, which is asked for with the current matrix and so needs the
    // brush's own transform in it.
    ApplyBrushTransform(kImageBrush, attributes);

    const std::wstring trimmed(TrimSpace(source->second));
    std::array<std::wstring, 5> groups;
    const bool colorConverted = MatchColorConvertedBitmap(trimmed, groups);
    const std::wstring& imageUri = colorConverted ? groups[1] : trimmed;

    ImageConversionResult result;
    if (!ConvertImage(imageUri, CurrentMatrix(), result)) {
        return;
    }
    // The Viewbox is parsed before either attribute is touched, so the brush gets both the new
    // image and the scaled box or keeps both old values.
    RectValue box;
    if (!ParseRect(viewbox->second, box)) {
        return;
    }
    // The colour profile in the fourth group is kept; only the image inside the expression
    // changes.
    source->second =
        colorConverted ? L"{ColorConvertedBitmap " + result.newUri + L" " + groups[3] + L"}" : result.newUri;
    viewbox->second = FormatScaledRect(box, result.scaleX, result.scaleY);
}

void ResolutionSaxHandler::OnShape(const std::wstring& name, AttributeMap& attributes)
{
    // The base class goes first because inlining reads the current matrix, which the shape's own
    // handling may change.
    FixedPageSaxHandler::OnShape(name, attributes);
    if (name == kPath) {
        InlineBrushResource(kStroke, attributes);
        InlineBrushResource(kFill, attributes);
    } else if (name == kGlyphs) {
        InlineBrushResource(kFill, attributes);
    }
}

void ResolutionSaxHandler::OnVisualBrush(AttributeMap& attributes)
{
    FixedPageSaxHandler::OnVisualBrush(attributes);
    InlineBrushResource(kVisual, attributes);
}

// Replaces a static reference by a converted copy of the resource's markup. The recorded spans say
// where each image brush has its source and Viewbox, so the markup is edited in place without
// parsing it again. The shared entry stays untouched, since another use under a different matrix
// may need another image. If no brush converts, the reference stays as it was.
void ResolutionSaxHandler::InlineBrushResource(std::wstring_view attribute, AttributeMap& attributes)
{
    const auto found = attributes.find(attribute);
    if (found == attributes.end()) {
        return;
    }
    const std::wstring key = StaticResourceKey(found->second);
    if (key.empty()) {
        return;
    }
    const ResourceEntry& entry = FindResource(*m_resourceScopes, key);
    std::wstring working;
    bool changed = false;
    // From the last record to the first, and within a record the later span first, so that
    // no replacement moves a span still to be replaced.
    for (auto record = entry.imageBrushes.rbegin(); record != entry.imageBrushes.rend(); ++record) {
        // The brush's recorded transform is prepended to the matrix at the point of use, so a
        // brush scaled by 2 on a canvas scaled by 3 is converted for a scale of 6.
        MatrixPtr m = CloneOrIdentity(CurrentMatrix());
        if (record->transform) {
            MultiplyPrepend(*m, *record->transform);
        }
        std::wstring escapedUri;
        std::wstring viewboxText;
        // Spans are read from the original markup, whose offsets stay valid whatever has been
        // replaced in the working copy.
        if (!RecordSpan(entry.markup, record->sourceOffset, record->sourceLength, escapedUri) ||
            !RecordSpan(entry.markup, record->viewboxOffset, record->viewboxLength, viewboxText)) {
            continue;
        }
        ImageConversionResult result;
        // Recorded text is still escaped as an attribute value, so it is unescaped for use and the
        // results are escaped again before they go back.
        if (!ConvertImage(UnescapeAttributeValue(escapedUri), *m, result)) {
            continue;
        }
        RectValue box;
        if (!ParseRect(UnescapeAttributeValue(viewboxText), box)) {
            continue;
        }
        // Copied at the first success, so a resource without converted images costs no copy.
        if (!changed) {
            working = entry.markup;
            changed = true;
        }
        const std::wstring newSource = EscapedValue(result.newUri);
        const std::wstring newViewbox = EscapedValue(FormatScaledRect(box, result.scaleX, result.scaleY));
        const auto sourceAt = static_cast<std::size_t>(record->sourceOffset);
        const auto viewboxAt = static_cast<std::size_t>(record->viewboxOffset);
        const auto sourceLength = static_cast<std::size_t>(record->sourceLength);
        const auto viewboxLength = static_cast<std::size_t>(record->viewboxLength);
        // Take a source at 25 of length 10 and a Viewbox at 46. A new name of 14 units put in
        // first would move the Viewbox to 50, and the recorded 46 would then hit the wrong text.
        if (viewboxAt > sourceAt) {
            working.replace(viewboxAt, viewboxLength, newViewbox);
            working.replace(sourceAt, sourceLength, newSource);
        } else {
            working.replace(sourceAt, sourceLength, newSource);
            working.replace(viewboxAt, viewboxLength, newViewbox);
        }
    }
    if (changed) {
        // A property may not appear both as attribute and as element, so the attribute goes and
        // the markup waits in the frame for WriteStartElement or WriteEndElement.
        attributes.erase(found);
        if (PropertyFrame* frame = BackFrame()) {
            frame->properties.try_emplace(std::wstring(attribute), std::move(working));
        }
    }
}

bool ResolutionSaxHandler::WriteStartElement(const std::wstring& owner, const std::wstring& name,
                                             AttributeMap& attributes)
{
    // A non-empty owner means that a property element opens. Pending properties of lower rank are
    // written ahead of it to keep the order of children; the loop stops at the first other one and
    // so relies on the frame's map running in rank order.
    if (!owner.empty()) {
        if (PropertyFrame* frame = BackFrame()) {
            const int rank = PropertyRank(name);
            auto& properties = frame->properties;
            for (auto property = properties.begin();
                 property != properties.end() && PropertyRank(property->first) < rank;) {
                if (!WritePropertyElement(owner, property->first, property->second)) {
                    return false;
                }
                // Erased once written, or the end tag would write it a second time.
                property = properties.erase(property);
            }
        }
    }
    if (owner.empty()) {
        WriteStartTag(m_output, m_buffer, name, attributes);
    } else {
        WriteStartTag(m_output, m_buffer, owner + L"." + name, attributes);
    }
    return true;
}

bool ResolutionSaxHandler::WriteEndElement(const std::wstring& owner, const std::wstring& name)
{
    // Properties still pending have no later sibling to wait for and must go out before the
    // owner's end tag. The end of a MatrixTransform leaves the frame's properties alone.
    if (owner.empty() && name != kMatrixTransform) {
        if (PropertyFrame* frame = BackFrame()) {
            for (const auto& [property, markup] : frame->properties) {
                if (!WritePropertyElement(name, property, markup)) {
                    return false;
                }
            }
            frame->properties.clear();
        }
    }
    if (owner.empty()) {
        WriteEndTag(m_output, m_buffer, name);
    } else {
        WriteEndTag(m_output, m_buffer, owner + L"." + name);
    }
    return true;
}

bool ResolutionSaxHandler::WritePropertyElement(const std::wstring& owner, const std::wstring& property,
                                                const std::wstring& markup)
{
    // Qualified because this member hides the free function of the same name.
    quilvane::WritePropertyElement(m_output, owner + L"." + property, markup);
    return true;
}

void ResolutionSaxHandler::WriteStartElementVerbatim(const std::wstring& qualifiedName, ISAXAttributes* attributes)
{
    WriteStartTag(m_output, qualifiedName, FormatAttributes(attributes));
}

void ResolutionSaxHandler::WriteEndElementVerbatim(const std::wstring& qualifiedName)
{
    WriteEndTag(m_output, qualifiedName);
}

}  // namespace quilvane
