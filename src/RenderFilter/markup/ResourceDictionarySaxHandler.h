// Records the entries of a resource dictionary: each resource's markup in the page's written
// form, where every image brush inside it keeps its ImageSource and Viewbox values, and the
// transform from each image to the resource's root. Fed event by event for an inline
// dictionary, or by a reader of its own for a dictionary part (whose relative URIs it makes
// relative to the page instead, since the recorded markup ends up inside the page).
#pragma once

#include "RenderFilter/markup/FixedPageSaxHandler.h"

namespace quilvane {

class ResourceDictionarySaxHandler : public FixedPageSaxHandler {
public:
    // The new resources go into the scope that is innermost now.
    ResourceDictionarySaxHandler(IFixedPage* sourcePage, std::shared_ptr<ResourceScopes> resourceScopes,
                                 bool isDictionaryPart, std::wstring baseFolder);

    STDMETHODIMP startElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                              int cchLocalName, const wchar_t* qName, int cchQName,
                              ISAXAttributes* attributes) override;
    STDMETHODIMP endElement(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName,
                            int cchLocalName, const wchar_t* qName, int cchQName) override;

    // The end of the dictionary has been seen.
    virtual bool IsFinished() const { return m_finished; }

protected:
    bool OnResourceDictionary(AttributeMap& attributes) override;
    bool OnElement(const std::wstring& name, AttributeMap& attributes) override;
    bool WriteStartElement(const std::wstring& owner, const std::wstring& name, AttributeMap& attributes) override;
    bool WriteEndElement(const std::wstring& owner, const std::wstring& name) override;
    // Writes the referenced entry inline as the property element owner.property of entry.
    virtual bool InlineResource(const std::wstring& owner, const std::wstring& property,
                                const ResourceEntry& referenced, ResourceEntry& entry);

private:
    HRESULT StartEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName, int cchLocalName,
                       const wchar_t* qName, int cchQName, ISAXAttributes* attributes);
    HRESULT EndEvent(const wchar_t* namespaceUri, int cchNamespaceUri, const wchar_t* localName, int cchLocalName,
                     const wchar_t* qName, int cchQName);
    // Rewrites a relative URI in a dictionary part's attribute value; true when it changed.
    bool ResolveRelativeUris(const std::wstring& name, std::wstring& value) const;
    bool ResolveRelativeUri(std::wstring& uri) const;
    ResourceEntry* CurrentEntry();
    // The entry of a reference, or null when no scope holds it or it is still open.
    const ResourceEntry* FinishedResource(const std::wstring& key) const;
    // The end of an element whose start went through OnElement.
    void LeaveElement();
    bool InlineFrameEntries(const std::wstring& owner, int belowRank, ResourceEntry& entry);

    bool m_finished = false;
    ResourceScope* m_targetScope = nullptr;
    std::wstring m_currentKey;
    // ResourceDictionary elements passed over inside the root one; their ends are not ours.
    int m_skippedDictionaries = 0;
    // Elements open inside the entry being recorded, its own element included.
    int m_openInEntry = 0;
};

}  // namespace quilvane
