// XPS parts as the pipeline's document provider hands them out and its consumer takes them.
#pragma once

#include "qv/oleauto.h"
#include "qv/printstream.h"

// Published identifiers: real pipeline configuration files name these.
QV_DECLARE_INTERFACE_ID(IXpsDocumentProvider, 0xb8cf8530, 0x5562, 0x47c4, 0xab, 0x67, 0xb1, 0xf6, 0x9e, 0xcf, 0x96, 0x1e);
QV_DECLARE_INTERFACE_ID(IXpsDocumentConsumer, 0x4368d8a2, 0x4181, 0x4a9f, 0xb2, 0x95, 0x3d, 0x9a, 0x38, 0xbb, 0x9b, 0xa0);
// Our own values.
QV_DECLARE_INTERFACE_ID(IPartBase, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
QV_DECLARE_INTERFACE_ID(IPartPrintTicket, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(IPartImage, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(IPartFont, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
QV_DECLARE_INTERFACE_ID(IPartResourceDictionary, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05);
QV_DECLARE_INTERFACE_ID(IPartColorProfile, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06);
QV_DECLARE_INTERFACE_ID(IPartThumbnail, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07);
QV_DECLARE_INTERFACE_ID(IPartDiscardControl, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08);
QV_DECLARE_INTERFACE_ID(IXpsPartIterator, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09);
QV_DECLARE_INTERFACE_ID(IXpsDocument, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a);
QV_DECLARE_INTERFACE_ID(IFixedDocumentSequence, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b);
QV_DECLARE_INTERFACE_ID(IFixedDocument, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c);
QV_DECLARE_INTERFACE_ID(IFixedPage, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d);
QV_DECLARE_INTERFACE_ID(IPartFont2, 0x51a1f002, 0x7c3e, 0x4b10, 0x9a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e);

enum EXpsCompressionOptions : DWORD {
    Compression_NotCompressed = 0,
    Compression_Normal = 1,
    Compression_Small = 2,
    Compression_Fast = 3,
};

enum EXpsFontRestriction : DWORD {
    Xps_Restricted_Font_Installable = 0x0,
    Xps_Restricted_Font_NoEmbedding = 0x2,
    Xps_Restricted_Font_PreviewPrint = 0x4,
    Xps_Restricted_Font_Editable = 0x8,
};

enum EXpsFontOptions : DWORD { Font_Normal = 0, Font_Obfusticate = 1 };

// Every part: its name in the package and its content.
struct IPartBase : IUnknown {
    // The part name (absolute, as the package stores it); a BSTR owned by the caller.
    STDMETHOD(GetUri)(BSTR* uri) = 0;
    STDMETHOD(GetStream)(IPrintReadStream** ppStream) = 0;
    STDMETHOD(GetPartCompression)(EXpsCompressionOptions* pCompression) = 0;
    STDMETHOD(SetPartCompression)(EXpsCompressionOptions compression) = 0;

protected:
    ~IPartBase() = default;
};

struct IPartPrintTicket : IPartBase {
protected:
    ~IPartPrintTicket() = default;
};

struct IPartImage : IPartBase {
    STDMETHOD(GetImageProperties)(BSTR* pContentType) = 0;
    STDMETHOD(SetImageContent)(LPCWSTR pContentType) = 0;

protected:
    ~IPartImage() = default;
};

struct IPartFont : IPartBase {
    STDMETHOD(GetFontProperties)(BSTR* pContentType, EXpsFontOptions* pFontOptions) = 0;
    STDMETHOD(SetFontContent)(LPCWSTR pContentType) = 0;
    STDMETHOD(SetFontOptions)(EXpsFontOptions options) = 0;

protected:
    ~IPartFont() = default;
};

// The embedding rights of a font, which the first font interface does not report.
struct IPartFont2 : IPartFont {
    STDMETHOD(GetFontRestriction)(EXpsFontRestriction* pRestriction) = 0;

protected:
    ~IPartFont2() = default;
};

struct IPartResourceDictionary : IPartBase {
protected:
    ~IPartResourceDictionary() = default;
};

struct IPartColorProfile : IPartBase {
protected:
    ~IPartColorProfile() = default;
};

struct IPartThumbnail : IPartBase {
    STDMETHOD(GetThumbnailProperties)(BSTR* pContentType) = 0;
    STDMETHOD(SetThumbnailContent)(LPCWSTR pContentType) = 0;

protected:
    ~IPartThumbnail() = default;
};

struct IPartDiscardControl : IPartBase {
protected:
    ~IPartDiscardControl() = default;
};

// Walks the parts a page requires (images, fonts, dictionaries, colour profiles).
struct IXpsPartIterator : IUnknown {
    STDMETHOD_(void, Reset)() = 0;
    // The current part's name (a BSTR owned by the caller) and the part.
    STDMETHOD(Current)(BSTR* pUri, IUnknown** ppXpsPart) = 0;
    STDMETHOD_(BOOL, IsDone)() = 0;
    STDMETHOD_(void, Next)() = 0;

protected:
    ~IXpsPartIterator() = default;
};

struct IXpsDocument : IUnknown {
    STDMETHOD(GetThumbnail)(IPartThumbnail** ppThumbnail) = 0;
    STDMETHOD(SetThumbnail)(IPartThumbnail* pThumbnail) = 0;

protected:
    ~IXpsDocument() = default;
};

// The sequence and the documents are not content parts: they give their name and ticket only.
struct IFixedDocumentSequence : IUnknown {
    STDMETHOD(GetUri)(BSTR* uri) = 0;
    // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the sequence has no ticket.
    STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) = 0;
    STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) = 0;

protected:
    ~IFixedDocumentSequence() = default;
};

struct IFixedDocument : IUnknown {
    STDMETHOD(GetUri)(BSTR* uri) = 0;
    STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) = 0;
    STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) = 0;

protected:
    ~IFixedDocument() = default;
};

struct IFixedPage : IPartBase {
    STDMETHOD(GetPrintTicket)(IPartPrintTicket** ppPrintTicket) = 0;
    // uri absolute, or relative to this page's part name.
    STDMETHOD(GetPagePart)(LPCWSTR uri, IUnknown** ppUnk) = 0;
    STDMETHOD(GetWriteStream)(IPrintWriteStream** ppWriteStream) = 0;
    STDMETHOD(SetPrintTicket)(IPartPrintTicket* pPrintTicket) = 0;
    // Adds a part to those the page requires (and its iterator lists).
    STDMETHOD(SetPagePart)(IUnknown* pUnk) = 0;
    STDMETHOD(DeleteResource)(LPCWSTR uri) = 0;
    STDMETHOD(GetXpsPartIterator)(IXpsPartIterator** pXpsPartIt) = 0;

protected:
    ~IFixedPage() = default;
};

struct IXpsDocumentProvider : IUnknown {
    // The next part in job order; S_OK with a null part once the job has no more parts.
    STDMETHOD(GetXpsPart)(IUnknown** ppIXpsPart) = 0;

protected:
    ~IXpsDocumentProvider() = default;
};

struct IXpsDocumentConsumer : IUnknown {
    STDMETHOD(SendXpsUnknown)(IUnknown* pUnknown) = 0;
    STDMETHOD(SendXpsDocument)(IXpsDocument* pIXpsDocument) = 0;
    STDMETHOD(SendFixedDocumentSequence)(IFixedDocumentSequence* pIFixedDocumentSequence) = 0;
    STDMETHOD(SendFixedDocument)(IFixedDocument* pIFixedDocument) = 0;
    STDMETHOD(SendFixedPage)(IFixedPage* pIFixedPage) = 0;
    // Ends the output; later sends fail. Safe to call twice and from another thread.
    STDMETHOD(CloseSender)() = 0;
    // A new empty part (a page, an image, ...) of the given name, with its write stream.
    STDMETHOD(GetNewEmptyPart)(LPCWSTR uri, REFIID riid, void** ppNewObject, IPrintWriteStream** ppWriteStream) = 0;

protected:
    ~IXpsDocumentConsumer() = default;
};
