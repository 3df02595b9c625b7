// XPS parts as the pipeline's document provider hands them out and its consumer takes them,
// declared from the published documentation (identifiers, base interfaces, method order).
#pragma once

#include "qv/oleauto.h"
#include "qv/printstream.h"

// Gives the part interfaces their identity first and their method tables after. A provider hands
// out parts as plain IUnknown, the caller asks QueryInterface what kind each one is, reads it
// through the stream from GetStream, and passes it on through a consumer's Send methods. Both
// sides call by table position, so base interface, method order and signatures form a binary
// contract: a reordered or inserted method would make a call land on another one. The identifiers
// come before the bodies because the macro also forward-declares the interface, which lets the
// signatures below name interfaces in any order.
QV_DECLARE_INTERFACE_ID(IXpsDocumentProvider, 0xb8cf8530, 0x5562, 0x47c4, 0xab, 0x67, 0xb1, 0xf6, 0x9e, 0xcf, 0x96, 0x1e);
QV_DECLARE_INTERFACE_ID(IXpsDocumentConsumer, 0x4368d8a2, 0x4181, 0x4a9f, 0xb2, 0x95, 0x3d, 0x9a, 0x38, 0xbb, 0x9b, 0xa0);
QV_DECLARE_INTERFACE_ID(IXpsDocument, 0xe8d907db, 0x62a9, 0x4a95, 0xab, 0xe7, 0xe0, 0x17, 0x63, 0xdd, 0x30, 0xf8);
QV_DECLARE_INTERFACE_ID(IFixedDocumentSequence, 0x8028d181, 0x2c32, 0x4249, 0x84, 0x93, 0x1b, 0xfb, 0x22, 0x04, 0x55, 0x74);
QV_DECLARE_INTERFACE_ID(IFixedDocument, 0xf222ca9f, 0x9968, 0x4db9, 0x81, 0xbd, 0xab, 0xae, 0xbf, 0x15, 0xf9, 0x3f);
QV_DECLARE_INTERFACE_ID(IPartBase, 0x36d51e28, 0x369e, 0x43ba, 0xa6, 0x66, 0x95, 0x40, 0xc6, 0x2c, 0x3f, 0x58);
QV_DECLARE_INTERFACE_ID(IFixedPage, 0x3d9f6448, 0x7e95, 0x4cb5, 0x94, 0xfb, 0x01, 0x80, 0xc2, 0x88, 0x3a, 0x57);
QV_DECLARE_INTERFACE_ID(IPartImage, 0x725f2e3c, 0x401a, 0x4705, 0x9d, 0xe0, 0xfe, 0x6f, 0x13, 0x53, 0xb8, 0x7f);
QV_DECLARE_INTERFACE_ID(IPartFont, 0xe07fe0ab, 0x1124, 0x43d0, 0xa8, 0x65, 0xe8, 0xff, 0xb6, 0xa3, 0xea, 0x82);
QV_DECLARE_INTERFACE_ID(IPartFont2, 0x511e025f, 0xd6cb, 0x43be, 0xbf, 0x65, 0x63, 0xfe, 0x88, 0x51, 0x5a, 0x39);
QV_DECLARE_INTERFACE_ID(IPartThumbnail, 0x027ed1c9, 0xba39, 0x4cc5, 0xaa, 0x55, 0x7e, 0xc3, 0xa0, 0xde, 0x17, 0x1a);
QV_DECLARE_INTERFACE_ID(IPartPrintTicket, 0x4a0f50f6, 0xf9a2, 0x41f0, 0x99, 0xe7, 0x5a, 0xe9, 0x55, 0xbe, 0x8e, 0x9e);
QV_DECLARE_INTERFACE_ID(IPartColorProfile, 0x63cca95b, 0x7d18, 0x4762, 0xb1, 0x5e, 0x98, 0x65, 0x86, 0x93, 0xd2, 0x4a);
QV_DECLARE_INTERFACE_ID(IPartResourceDictionary, 0x16cfce6d, 0xe744, 0x4fb3, 0xb4, 0x74, 0xf1, 0xd5, 0x4f, 0x02, 0x4a, 0x01);
QV_DECLARE_INTERFACE_ID(IXpsPartIterator, 0x0021d3cd, 0xaf6f, 0x42ab, 0x99, 0x99, 0x14, 0xbc, 0x82, 0xa6, 0x2d, 0x2e);
QV_DECLARE_INTERFACE_ID(IPartDiscardControl, 0xcc350c00, 0x095b, 0x42a5, 0xbf, 0x0f, 0xc8, 0x78, 0x0e, 0xda, 0xdb, 0x3c);

enum EXpsCompressionOptions { Compression_NotCompressed = 0, Compression_Normal = 1, Compression_Small = 2, Compression_Fast = 3 };
enum EXpsFontOptions { Font_Normal = 0, Font_Obfusticate = 1 };
// Apart from Installable the values are separate bits, 2, 4 and 8. Installable is zero, so masking
// with it always gives 0; test for it by comparing for equality.
enum EXpsFontRestriction {
    Xps_Restricted_Font_Installable = 0x0,
    Xps_Restricted_Font_NoEmbedding = 0x2,
    Xps_Restricted_Font_PreviewPrint = 0x4,
    Xps_Restricted_Font_Editable = 0x8,
};

// Its four methods follow the three of IUnknown, at table positions 3 to 6, so an interface
// derived from it starts its own methods at position 7. By the COM rules the caller frees the
// returned BSTR with SysFreeString and releases the returned stream.
struct IPartBase : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetUri(BSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStream(IPrintReadStream** ppStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPartCompression(EXpsCompressionOptions* pCompression) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPartCompression(EXpsCompressionOptions compression) = 0;
};

// These three add no method, so their tables look just like IPartBase and only the identifier
// tells them apart. Find the kind with QueryInterface; a cast from IPartBase would compile and
// prove nothing.
struct IPartPrintTicket : public IPartBase {};
struct IPartColorProfile : public IPartBase {};
struct IPartResourceDictionary : public IPartBase {};

struct IPartImage : public IPartBase {
    virtual HRESULT STDMETHODCALLTYPE GetImageProperties(BSTR* pContentType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetImageContent(const wchar_t* pContentType) = 0;
};

struct IPartFont : public IPartBase {
    virtual HRESULT STDMETHODCALLTYPE GetFontProperties(BSTR* pContentType, EXpsFontOptions* pFontOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFontContent(const wchar_t* pContentType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFontOptions(EXpsFontOptions options) = 0;
};

// An extension under its own identifier, which leaves the IPartFont table unchanged. Holding an
// IPartFont does not show that GetFontRestriction exists; query for IPartFont2 and be ready for a
// refusal.
struct IPartFont2 : public IPartFont {
    virtual HRESULT STDMETHODCALLTYPE GetFontRestriction(EXpsFontRestriction* pRestriction) = 0;
};

struct IPartThumbnail : public IPartBase {
    virtual HRESULT STDMETHODCALLTYPE GetThumbnailProperties(BSTR* pContentType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThumbnailContent(const wchar_t* pContentType) = 0;
};

// Not an IPartBase: it has no stream or compression setting, only two URIs, both handed out as
// BSTRs for the caller to free.
struct IPartDiscardControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDiscardProperties(BSTR* uriSentinelPage, BSTR* uriPartToDiscard) = 0;
};

// Walk it with Reset, then Current and Next until IsDone gives TRUE. Reset and Next return
// nothing, so a failure can only show in the result of Current.
struct IXpsPartIterator : public IUnknown {
    virtual void STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Current(BSTR* pUri, IUnknown** ppXpsPart) = 0;
    virtual BOOL STDMETHODCALLTYPE IsDone() = 0;
    virtual void STDMETHODCALLTYPE Next() = 0;
};

struct IXpsDocument : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetThumbnail(IPartThumbnail** ppThumbnail) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThumbnail(IPartThumbnail* pThumbnail) = 0;
};

struct IFixedDocumentSequence : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetUri(BSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrintTicket(IPartPrintTicket** ppPrintTicket) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrintTicket(IPartPrintTicket* pPrintTicket) = 0;
};

// Derives from IUnknown and not from IPartBase, although it has a GetUri of its own.
// GetPrintTicket is therefore at position 4 here but at position 7 in IFixedPage, and the two
// cannot stand in for each other.
struct IFixedDocument : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetUri(BSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrintTicket(IPartPrintTicket** ppPrintTicket) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrintTicket(IPartPrintTicket* pPrintTicket) = 0;
};

struct IFixedPage : public IPartBase {
    virtual HRESULT STDMETHODCALLTYPE GetPrintTicket(IPartPrintTicket** ppPrintTicket) = 0;
    // The part comes back as IUnknown because a page can refer to parts of different kinds; query
    // it for the interface needed, then release both references.
    virtual HRESULT STDMETHODCALLTYPE GetPagePart(const wchar_t* uri, IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWriteStream(IPrintWriteStream** ppWriteStream) = 0;
    // Takes a single interface pointer as input, despite the pp in the parameter's name.
    virtual HRESULT STDMETHODCALLTYPE SetPrintTicket(IPartPrintTicket* ppPrintTicket) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPagePart(IUnknown* pUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteResource(const wchar_t* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetXpsPartIterator(IXpsPartIterator** pXpsPartIt) = 0;
};

struct IXpsDocumentProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetXpsPart(IUnknown** ppIXpsPart) = 0;
};

struct IXpsDocumentConsumer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SendXpsUnknown(IUnknown* pUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendXpsDocument(IXpsDocument* pIXpsDocument) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendFixedDocumentSequence(IFixedDocumentSequence* pIFixedDocumentSequence) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendFixedDocument(IFixedDocument* pIFixedDocument) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendFixedPage(IFixedPage* pIFixedPage) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseSender() = 0;
    // riid must name the interface type that ppNewObject points to, since void** hides any
    // mismatch from the compiler. The content of the new part is written through the stream
    // returned beside it.
    virtual HRESULT STDMETHODCALLTYPE GetNewEmptyPart(const wchar_t* uri, REFIID riid, void** ppNewObject,
                                                      IPrintWriteStream** ppWriteStream) = 0;
};
