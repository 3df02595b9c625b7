/*
 * Surveys a fixed page without changing it. SurveyPage parses the markup with SurveyHandler, which
 * collects an entry for each image brush it can resolve, direct or through a static resource, in
 * markup order. After the parse, DescribeImage reads each distinct source once, and every brush
 * gets a copy of those facts with its own transform. EffectiveDpi later combines resolution and
 * transform into the density on the page. The order matters because DescribePages pairs the images
 * of two surveys by index.
 */
#include "report/PageSurvey.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "RenderFilter/imaging/ImageTranscoding.h"
#include "RenderFilter/markup/FixedPageSaxHandler.h"
#include "RenderFilter/markup/MarkupPatterns.h"
#include "RenderFilter/markup/ResourceDictionarySaxHandler.h"
#include "RenderFilter/markup/SaxParse.h"
#include "qv/atl.h"
#include "qv/wincodec.h"
#include "utility/MarkupWriter.h"
#include "utility/StringUtility.h"
#include "xps/OMConvertor.h"

namespace quilvane::host {

namespace {

using namespace quilvane::markup;

struct BrushSeen {
    std::wstring source;
    LinearPart linear;
    bool transformKnown = false;
};

// Records each ImageBrush with the transform the module would hand its converters, and
// writes nothing.
class SurveyHandler final : public FixedPageSaxHandler {
public:
    explicit SurveyHandler(IFixedPage* page) : FixedPageSaxHandler(page, std::make_shared<ResourceScopes>()) {}

    std::vector<BrushSeen> brushes;

    // Inline dictionaries are recorded by a nested handler, as the page converter does.
    STDMETHODIMP startElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                              int cchLocalName, const wchar_t* qName, int cchQName,
                              ISAXAttributes* attributes) override
    {
        // An exception must not leave a callback that a COM reader calls, so it becomes E_FAIL;
        // endElement does the same.
        try {
            if (m_nestedHandler != nullptr) {
                return m_nestedHandler->startElement(namespaceUri, cchNamespaceUri, localName, cchLocalName, qName,
                                                     cchQName, attributes);
            }
            return StartElementBody(SaxName(qName, cchQName), attributes);
        } catch (...) {
            return E_FAIL;
        }
    }
    STDMETHODIMP endElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                            int cchLocalName, const wchar_t* qName, int cchQName) override
    {
        try {
            if (m_nestedHandler != nullptr) {
                const HRESULT hr = m_nestedHandler->endElement(namespaceUri, cchNamespaceUri, localName,
                                                               cchLocalName, qName, cchQName);
                // The nested handler gets the closing tag first and is asked only then whether it
                // has finished. Until it has, later elements keep going to it.
                if (hr == S_OK && NestedHandlerFinished()) {
                    DestroyNestedHandler();
                    CloseDictionaryLevel();
                }
                return hr;
            }
            return EndElementBody(SaxName(qName, cchQName));
        } catch (...) {
            return E_FAIL;
        }
    }

protected:
    void OnImageBrush(AttributeMap& attributes) override
    {
        const auto source = attributes.find(kImageSource);
        const auto viewbox = attributes.find(kViewbox);
        if (source == attributes.end() || viewbox == attributes.end()) {
            FixedPageSaxHandler::OnImageBrush(attributes);
            return;
        }
        // Must come before CurrentMatrix() is read, so that the recorded transform takes in the
        // brush's own.
        ApplyBrushTransform(kImageBrush, attributes);
        Record(source->second, CurrentMatrix());
    }

    void OnShape(const std::wstring& name, AttributeMap& attributes) override
    {
        FixedPageSaxHandler::OnShape(name, attributes);
        // A Path is searched for Stroke before Fill. That order must be the same for the source
        // page and the sent page, or their images would be paired wrongly. Glyphs are searched for
        // Fill only.
        if (name == kPath) {
            RecordResourceBrushes(kStroke, attributes);
            RecordResourceBrushes(kFill, attributes);
        } else if (name == kGlyphs) {
            RecordResourceBrushes(kFill, attributes);
        }
    }

private:
    void Record(const std::wstring& imageSource, const Matrix& transform)
    {
        const std::wstring trimmed(TrimSpace(imageSource));
        std::array<std::wstring, 5> groups;
        BrushSeen seen;
        // A colour-converted source wraps the image name, which is then taken from groups[1]. A
        // plain source is used as it stands after trimming.
        seen.source = MatchColorConvertedBitmap(trimmed, groups) ? groups[1] : trimmed;
        // A transform that cannot be read leaves transformKnown false, but the brush is still
        // recorded, so the positions of the others do not shift.
        seen.transformKnown = ReadLinearPart(transform, seen.linear);
        brushes.push_back(std::move(seen));
    }

    // The image brushes of a "{StaticResource key}" brush, under this element's transform.
    void RecordResourceBrushes(std::wstring_view attribute, AttributeMap& attributes)
    {
        const auto found = attributes.find(attribute);
        if (found == attributes.end()) {
            return;
        }
        const std::wstring key = StaticResourceKey(found->second);
        // An attribute that is not a static resource reference gives an empty key, and an unknown
        // key gives a null entry; neither records anything.
        const ResourceEntry* entry = key.empty() ? nullptr : FindResourceEntry(*m_resourceScopes, key);
        if (entry == nullptr) {
            return;
        }
        for (const ImageBrushRecord& record : entry->imageBrushes) {
            // The offset is tested first, so the subtraction cannot wrap. With 100 characters of
            // markup, offset 90 and length 20, only 10 are left and the record is skipped.
            if (record.sourceOffset > entry->markup.size() ||
                record.sourceLength > entry->markup.size() - record.sourceOffset) {
                continue;
            }
            // Each record starts from a fresh copy: MultiplyPrepend changes its first argument,
            // and one brush's transform must not carry over to the next. Prepending makes the
            // brush's transform apply before the element's.
            MatrixPtr m = CloneOrIdentity(CurrentMatrix());
            if (record.transform) {
                MultiplyPrepend(*m, *record.transform);
            }
            const std::wstring escaped = entry->markup.substr(static_cast<std::size_t>(record.sourceOffset),
                                                              static_cast<std::size_t>(record.sourceLength));
            // The slice is raw markup, so escaped characters must be turned back before the name
            // can be used to look up a part.
            Record(UnescapeAttributeValue(escaped), *m);
        }
    }
    bool OnElement(const std::wstring&, AttributeMap&) override { return true; }
    bool WriteStartElement(const std::wstring&, const std::wstring&, AttributeMap&) override { return true; }
    bool WriteEndElement(const std::wstring&, const std::wstring&) override { return true; }
};

const char* ContainerName(const GUID& container)
{
    if (container == GUID_ContainerFormatJpeg) return "jpeg";
    if (container == GUID_ContainerFormatPng) return "png";
    if (container == GUID_ContainerFormatTiff) return "tiff";
    if (container == GUID_ContainerFormatWmp) return "wdp";
    return "other";
}

const char* PixelFormatName(const GUID& format)
{
    static const struct {
        const GUID* format;
        const char* name;
    } kNames[] = {{&GUID_WICPixelFormatBlackWhite, "BlackWhite"},   {&GUID_WICPixelFormat2bppGray, "2bppGray"},
                  {&GUID_WICPixelFormat4bppGray, "4bppGray"},       {&GUID_WICPixelFormat8bppGray, "8bppGray"},
                  {&GUID_WICPixelFormat16bppGray, "16bppGray"},     {&GUID_WICPixelFormat1bppIndexed, "1bppIndexed"},
                  {&GUID_WICPixelFormat2bppIndexed, "2bppIndexed"}, {&GUID_WICPixelFormat4bppIndexed, "4bppIndexed"},
                  {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed"}, {&GUID_WICPixelFormat24bppBGR, "24bppBGR"},
                  {&GUID_WICPixelFormat24bppRGB, "24bppRGB"},       {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA"},
                  {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA"},     {&GUID_WICPixelFormat48bppRGB, "48bppRGB"},
                  {&GUID_WICPixelFormat64bppRGBA, "64bppRGBA"},     {&GUID_WICPixelFormat32bppCMYK, "32bppCMYK"},
                  {&GUID_WICPixelFormat16bppGrayAlpha, "16bppGrayAlpha"}};
    for (const auto& entry : kNames) {
        if (*entry.format == format) {
            return entry.name;
        }
    }
    return "other";
}

std::uint64_t StreamSize(IStream* stream)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed. A failed Stat
    // reads as size 0.
    return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

void DescribeImage(IFixedPage* page, const std::wstring& source, ComPtr<IWICImagingFactory>& factory,
                   SurveyedImage& image)
{
    // Each failure sets problem and returns, leaving in place what was learnt before it: an image
    // that does not decode still has its part name and byte count, while its size and pixel format
    // stay at their defaults.
    ComPtr<IUnknown> found;
    ComPtr<IPartImage> part;
    CComBSTR name;
    if (FAILED(page->GetPagePart(source.c_str(), found.put())) || !found || FAILED(found.As(&part)) ||
        FAILED(part->GetUri(&name)) || name.m_str == nullptr) {
        image.problem = "the page does not carry the image part";
        return;
    }
    image.part = ToUtf8(name.m_str);
    ComPtr<IPrintReadStream> stream;
    if (FAILED(part->GetStream(stream.put())) || !stream) {
        image.problem = "cannot read the image part";
        return;
    }
    ComPtr<IStream> bytes = ToDecoderStream(stream.Get());
    if (!bytes) {
        image.problem = "cannot read the image part";
        return;
    }
    image.bytes = StreamSize(bytes.Get());
    if (!EnsureImagingFactory(factory)) {
        image.problem = "no imaging factory";
        return;
    }
    SourceImage decoded;
    const HRESULT hr = decoded.Open(factory.Get(), bytes.Get());
    if (FAILED(hr)) {
        image.container = "other";
        image.problem = "cannot decode the image (" + HresultText(hr) + ")";
        return;
    }
    image.container = ContainerName(decoded.container);
    image.pixelFormat = PixelFormatName(decoded.pixelFormat);
    image.width = decoded.width;
    image.height = decoded.height;
    image.dpiX = decoded.dpiX;
    image.dpiY = decoded.dpiY;
}

}  // namespace

bool EffectiveDpi(const SurveyedImage& image, double& x, double& y)
{
    // The negated tests also turn down a NaN resolution, which a plain "<= 0" would let through.
    if (!image.transformKnown || !(image.dpiX > 0.0) || !(image.dpiY > 0.0)) {
        return false;
    }
    double sx = 0.0;
    double sy = 0.0;
    // The first row (m11, m12) says where the image's x axis goes, the second row its y axis. A
    // 300 dpi image drawn at scale 0.5 gives 300 / 0.5 = 600. In a quarter turn the lengths sit
    // off the diagonal, so m12 = 2 and m21 = -2 give 150. Zeros are compared exactly, so even a
    // slight skew gives false.
    if (image.m12 == 0.0 && image.m21 == 0.0 && image.m11 != 0.0 && image.m22 != 0.0) {
        sx = std::fabs(image.m11);
        sy = std::fabs(image.m22);
    } else if (image.m11 == 0.0 && image.m22 == 0.0 && image.m12 != 0.0 && image.m21 != 0.0) {
        sx = std::fabs(image.m12);
        sy = std::fabs(image.m21);
    } else {
        return false;
    }
    x = image.dpiX / sx;
    y = image.dpiY / sy;
    // A very small scale can overflow the division. By then x and y are already written, so they
    // are usable only when true is returned.
    return std::isfinite(x) && std::isfinite(y);
}

SurveyedPage SurveyPage(IFixedPage* page)
{
    SurveyedPage result;
    CComBSTR name;
    if (page == nullptr) {
        return result;
    }
    if (SUCCEEDED(page->GetUri(&name)) && name.m_str != nullptr) {
        result.name = ToUtf8(name.m_str);
    }
    ComPtr<IPrintReadStream> stream;
    if (FAILED(page->GetStream(stream.put())) || !stream) {
        return result;
    }
    ComPtr<SurveyHandler> handler;
    handler.Attach(new SurveyHandler(page));
    // Anything but S_OK leaves parsed false, yet the brushes collected up to that point are still
    // described below.
    result.parsed = ParseMarkup(stream.Get(), handler.Get()) == S_OK;
    // Made on first use and released with the page, inside the caller's COM scope.
    ComPtr<IWICImagingFactory> factory;
    // Each image is read once however many brushes draw it: a page may draw one logo a
    // million times.
    std::map<std::wstring, SurveyedImage> described;
    for (const BrushSeen& brush : handler->brushes) {
        auto known = described.find(brush.source);
        if (known == described.end()) {
            SurveyedImage first;
            first.source = ToUtf8(brush.source);
            DescribeImage(page, brush.source, factory, first);
            known = described.emplace(brush.source, std::move(first)).first;
        }
        // A copy, so that the shared facts stay free of any one brush's transform. A logo drawn at
        // two sizes is read once and gives two images with different matrices, and so different
        // effective resolutions.
        SurveyedImage image = known->second;
        image.transformKnown = brush.transformKnown;
        image.m11 = brush.linear.m11;
        image.m12 = brush.linear.m12;
        image.m21 = brush.linear.m21;
        image.m22 = brush.linear.m22;
        result.images.push_back(std::move(image));
    }
    return result;
}

}  // namespace quilvane::host
