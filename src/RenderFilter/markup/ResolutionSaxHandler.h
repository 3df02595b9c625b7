// Rewrites one fixed page: every element is written back in the fixed form, image brushes
// whose image is re-sampled get the new image's name and a scaled Viewbox, and brush
// resources with re-sampled images are inlined, converted, where a static reference uses
// them. The content of inline dictionaries is copied as read while a nested handler records it.
#pragma once

#include <ostream>

#include "RenderFilter/imaging/ImageConversionContext.h"
#include "RenderFilter/markup/FixedPageSaxHandler.h"

namespace quilvane {

class ResolutionSaxHandler : public FixedPageSaxHandler {
public:
    // Writes to output; asks context for conversions. Neither is owned.
    ResolutionSaxHandler(IFixedPage* sourcePage, std::ostream& output, ImageConversionContext* context);

    STDMETHODIMP startElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                              int cchLocalName, const wchar_t* qName, int cchQName,
                              ISAXAttributes* attributes) override;
    STDMETHODIMP endElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                            int cchLocalName, const wchar_t* qName, int cchQName) override;

protected:
    void OnImageBrush(AttributeMap& attributes) override;
    void OnVisualBrush(AttributeMap& attributes) override;
    void OnShape(const std::wstring& name, AttributeMap& attributes) override;
    bool OnElement(const std::wstring& name, AttributeMap& attributes) override;
    bool WriteStartElement(const std::wstring& owner, const std::wstring& name, AttributeMap& attributes) override;
    bool WriteEndElement(const std::wstring& owner, const std::wstring& name) override;

    virtual bool ConvertImage(const std::wstring& uri, const Matrix& transform, ImageConversionResult& result);
    virtual void InlineBrushResource(std::wstring_view attribute, AttributeMap& attributes);
    virtual bool WritePropertyElement(const std::wstring& owner, const std::wstring& property,
                                      const std::wstring& markup);
    virtual void WriteStartElementVerbatim(const std::wstring& qualifiedName, ISAXAttributes* attributes);
    virtual void WriteEndElementVerbatim(const std::wstring& qualifiedName);

private:
    HRESULT StartEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName, int cchLocalName,
                       const wchar_t* qName, int cchQName, ISAXAttributes* attributes);
    HRESULT EndEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName, int cchLocalName,
                     const wchar_t* qName, int cchQName);

    ImageConversionContext* m_context;
    std::ostream& m_output;
    // Encoding buffer reused from tag to tag.
    std::string m_buffer;
};

}  // namespace quilvane
