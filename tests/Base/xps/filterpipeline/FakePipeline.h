// Scripted stand-ins for the pipeline objects a filter talks to, for the cases the real
// pipeline cannot provoke (failing calls, objects of the wrong kind, stops mid-page).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "qv/atl.h"
#include "qv/comptr.h"
#include "qv/filterpipeline.h"
#include "qv/xpsparts.h"

namespace qvtest {

// Reference counting and QueryInterface for a fake answering the listed interfaces.
template <class Primary, class... Others>
class FakeObject : public Primary, public Others... {
public:
    // The output is cleared before the search, so it is null after a refusal, and a reference is
    // added only when an interface was found.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // IUnknown is answered through Primary every time. With several interface bases there are
        // several IUnknown subobjects, and comparing identities works only if one of them is
        // chosen consistently.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<Primary*>(this);
        } else if (!Answer<Primary, Others...>(riid, ppv)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        // addRefs only grows and tells how often a reference was taken; refCount is what is held
        // now.
        ++addRefs;
        return ++refCount;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is kept in a local because the members are gone after the delete. Only the
        // caller whose decrement reaches zero deletes.
        const ULONG count = --refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    // Has to be virtual: Release deletes through this base, and the derived fake's strings and
    // vectors must be destroyed too.
    virtual ~FakeObject() = default;

    // A new object already carries its creator's reference. Tests pass it to a ComPtr with Attach,
    // which adds none, so a count of 1 later means that nobody else still holds the object.
    std::atomic<ULONG> refCount{1};
    std::atomic<ULONG> addRefs{0};

protected:
    // Which interfaces beyond the listed ones this object answers (none by default).
    virtual bool AnswerExtra(REFIID, void**) { return false; }

private:
    // Tries the listed interfaces from left to right, dropping the first on each step, and asks
    // AnswerExtra once the list is used up. The cast to First picks the right subobject, whose
    // address can differ from that of Primary.
    template <class First, class... Rest>
    bool Answer(REFIID riid, void** ppv)
    {
        if (riid == QvIidOf<First>()) {
            *ppv = static_cast<First*>(this);
            return true;
        }
        if constexpr (sizeof...(Rest) > 0) {
            return Answer<Rest...>(riid, ppv);
        } else {
            return AnswerExtra(riid, ppv);
        }
    }
};

// Notes the calls by which a filter asks for a shutdown or reports that it has finished, and
// answers them with codes the test sets. A call is noted even when its answer is a failure, so
// tests can count attempts.
class FakeManagerControl : public FakeObject<IPrintPipelineManagerControl> {
public:
    STDMETHOD(RequestShutdown)(HRESULT hrReason, IImgErrorInfo*) override
    {
        shutdownReasons.push_back(hrReason);
        return shutdownResult;
    }
    STDMETHOD(FilterFinished)() override
    {
        ++finished;
        return finishedResult;
    }
    std::vector<HRESULT> shutdownReasons;
    int finished = 0;
    HRESULT shutdownResult = S_OK;
    HRESULT finishedResult = S_OK;
};

// A driver bag that knows strings only; the other property types and the IDispatch methods answer
// E_NOTIMPL.
class FakeDriverBag : public FakeObject<IPrinterPropertyBag> {
public:
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(GetString)(BSTR name, BSTR* value) override
    {
        // The lookup is case-sensitive, and a miss leaves the output untouched.
        auto found = strings.find(name);
        if (found == strings.end()) {
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        *value = SysAllocString(found->second.c_str());
        // Each call allocates a new string that the caller has to free with SysFreeString.
        return *value == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    STDMETHOD(SetString)(BSTR name, BSTR value) override
    {
        strings[name] = value;
        return S_OK;
    }
    STDMETHOD(GetBool)(BSTR, BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(SetBool)(BSTR, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(GetInt32)(BSTR, LONG*) override { return E_NOTIMPL; }
    STDMETHOD(SetInt32)(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(GetBytes)(BSTR, DWORD*, BYTE**) override { return E_NOTIMPL; }
    STDMETHOD(SetBytes)(BSTR, DWORD, BYTE*) override { return E_NOTIMPL; }
    STDMETHOD(GetReadStream)(BSTR, IStream**) override { return E_NOTIMPL; }
    STDMETHOD(GetWriteStream)(BSTR, IStream**) override { return E_NOTIMPL; }
    std::map<std::wstring, std::wstring> strings;
};

// Serves a byte string as a read stream. The position stays between 0 and the size, which
// ReadBytes relies on.
class FakeReadStream : public FakeObject<IPrintReadStream> {
public:
    explicit FakeReadStream(std::string bytes) : data(std::move(bytes)) {}
    STDMETHOD(Seek)(LONGLONG offset, DWORD origin, ULONGLONG* position) override
    {
        // Any origin other than SET and CUR counts from the end.
        LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? LONGLONG(at)
                                                    : LONGLONG(data.size());
        // Tested while the value is still signed, because a negative target would become a huge
        // position once converted. The stream stays where it was.
        if (base + offset < 0) {
            return STG_E_SEEKERROR;
        }
        // A target past the end is cut to the end: with 10 bytes, position 4 and an offset of 20
        // from there, 24 becomes 10.
        at = std::min<std::size_t>(std::size_t(base + offset), data.size());
        if (position != nullptr) {
            *position = at;
        }
        return S_OK;
    }
    STDMETHOD(ReadBytes)(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        // Cannot wrap below zero as long as the position does not exceed the size.
        const std::size_t n = std::min<std::size_t>(requested, data.size() - at);
        std::copy_n(data.data() + at, n, static_cast<char*>(buffer));
        // The end is reported with the read that reaches it, not with the next one. For 5 bytes
        // read 4 at a time the calls give 4 and FALSE, then 1 and TRUE; an empty stream gives 0
        // and TRUE at once.
        at += n;
        *read = ULONG(n);
        *endOfFile = at == data.size();
        return S_OK;
    }
    std::string data;
    std::size_t at = 0;
};

class FakeTicketFactory : public FakeObject<IPrintReadStreamFactory> {
public:
    explicit FakeTicketFactory(std::string ticket) : xml(std::move(ticket)) {}
    // Every call makes a new stream that starts at the first byte; its initial reference passes to
    // the caller.
    STDMETHOD(GetStream)(IPrintReadStream** stream) override
    {
        *stream = new FakeReadStream(xml);
        return S_OK;
    }
    std::string xml;
};

class FakePropertyBag : public FakeObject<IPrintPipelinePropertyBag> {
public:
    STDMETHOD(AddProperty)(LPCWSTR name, const VARIANT* value) override
    {
        // An existing property of the same name is replaced.
        properties[name] = CComVariant(*value);
        return S_OK;
    }
    STDMETHOD(GetProperty)(LPCWSTR name, VARIANT* value) override
    {
        auto found = properties.find(name);
        if (found == properties.end()) {
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        // A handle travels as a bare VT_BYREF, which the system's VariantCopy refuses to copy:
        // it is handed out as it is, as the pipeline hands out the user's token.
        if (found->second.vt == VT_BYREF) {
            *value = found->second;
            return S_OK;
        }
        // VariantCopy clears the target first, so the caller must pass an initialised VARIANT. For
        // an object the copy holds a reference of its own.
        return VariantCopy(value, &found->second);
    }
    STDMETHOD_(BOOL, DeleteProperty)(LPCWSTR name) override { return properties.erase(name) > 0; }
    // The variant takes its own reference, so the object lives as long as its entry and the caller
    // may let go of it.
    void SetObject(const wchar_t* name, IUnknown* object)
    {
        CComVariant value(object);
        properties[name] = value;
    }
    std::map<std::wstring, CComVariant> properties;
};

// DocumentAndPage answers as an XPS document and as a page, which shows which of the two a filter
// asks for first.
enum class PartKind { XpsDocument, Sequence, Document, Page, Font, DocumentAndPage };

// One XPS part of a scripted kind; every part here has no print ticket of its own.
class FakePart : public FakeObject<IFixedPage, IFixedDocument, IFixedDocumentSequence, IXpsDocument> {
public:
    FakePart(PartKind partKind, std::wstring partName) : kind(partKind), name(std::move(partName)) {}

    // Replaces the general lookup, which would answer all four inherited interfaces. Here only
    // those that fit the kind are given; a Font has just IUnknown and IPartBase, so a filter can
    // place it nowhere.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        void* answer = nullptr;
        // Both go through IFixedPage whatever the kind, so a test can compare a part's identity
        // with a cast to IFixedPage.
        if (riid == IID_IUnknown || riid == IID_IPartBase) {
            answer = static_cast<IFixedPage*>(this);
        } else if (riid == IID_IXpsDocument && (kind == PartKind::XpsDocument || kind == PartKind::DocumentAndPage)) {
            answer = static_cast<IXpsDocument*>(this);
        } else if (riid == IID_IFixedDocumentSequence && kind == PartKind::Sequence) {
            answer = static_cast<IFixedDocumentSequence*>(this);
        } else if (riid == IID_IFixedDocument && kind == PartKind::Document) {
            answer = static_cast<IFixedDocument*>(this);
        } else if (riid == IID_IFixedPage && (kind == PartKind::Page || kind == PartKind::DocumentAndPage)) {
            answer = static_cast<IFixedPage*>(this);
        }
        // The casts above have already chosen the subobject, so the untyped pointer can be handed
        // out as it is.
        if (answer == nullptr) {
            return E_NOINTERFACE;
        }
        *ppv = answer;
        AddRef();
        return S_OK;
    }

    // IPartBase (shared by the three part interfaces).
    STDMETHOD(GetUri)(BSTR* uri) override
    {
        *uri = SysAllocString(name.c_str());
        return S_OK;
    }
    STDMETHOD(GetStream)(IPrintReadStream** stream) override
    {
        *stream = new FakeReadStream("");
        return S_OK;
    }
    STDMETHOD(GetPartCompression)(EXpsCompressionOptions* compression) override
    {
        *compression = Compression_Normal;
        return S_OK;
    }
    STDMETHOD(SetPartCompression)(EXpsCompressionOptions) override { return S_OK; }
    // The ticket is null whatever ticketResult says, so the field is of use for choosing which
    // failure is reported.
    STDMETHOD(GetPrintTicket)(IPartPrintTicket** ticket) override
    {
        *ticket = nullptr;
        return ticketResult;
    }
    STDMETHOD(SetPrintTicket)(IPartPrintTicket*) override { return S_OK; }
    STDMETHOD(GetPagePart)(LPCWSTR, IUnknown** part) override
    {
        *part = nullptr;
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    STDMETHOD(GetWriteStream)(IPrintWriteStream** stream) override
    {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(SetPagePart)(IUnknown*) override { return S_OK; }
    STDMETHOD(DeleteResource)(LPCWSTR) override { return S_OK; }
    STDMETHOD(GetXpsPartIterator)(IXpsPartIterator** iterator) override
    {
        *iterator = nullptr;
        return E_NOTIMPL;
    }
    // IXpsDocument
    STDMETHOD(GetThumbnail)(IPartThumbnail** thumbnail) override
    {
        *thumbnail = nullptr;
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    STDMETHOD(SetThumbnail)(IPartThumbnail*) override { return S_OK; }

    PartKind kind;
    std::wstring name;
    // What GetPrintTicket answers: by default that the part has no ticket of its own.
    HRESULT ticketResult = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
};

class FakeProvider : public FakeObject<IXpsDocumentProvider> {
public:
    // Hands out the parts in order. After the last one the answer is S_OK with a null part, which
    // is how the end of the job is told.
    STDMETHOD(GetXpsPart)(IUnknown** part) override
    {
        ++calls;
        *part = nullptr;
        // failAt counts from zero: 1 makes the second call fail. Only that call fails, and it does
        // not use up a part, so the next call would return the one that was due.
        if (failAt >= 0 && calls == failAt + 1) {
            return failure;
        }
        if (next < parts.size()) {
            parts[next]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(part));
            ++next;
        }
        return S_OK;
    }
    std::vector<ComPtr<FakePart>> parts;
    std::size_t next = 0;
    int calls = 0;
    int failAt = -1;
    HRESULT failure = S_OK;
};

struct Sent {
    std::string kind;
    // Holds no reference. It serves for comparing identities and may be followed only while
    // something else keeps the part alive.
    IUnknown* part;
};

// Notes every accepted part with the name of the method it came through, so both the order and the
// chosen method can be checked.
class FakeConsumer : public FakeObject<IXpsDocumentConsumer> {
public:
    STDMETHOD(SendXpsUnknown)(IUnknown* part) override { return Record("unknown", part); }
    STDMETHOD(SendXpsDocument)(IXpsDocument* part) override { return Record("xps", part); }
    STDMETHOD(SendFixedDocumentSequence)(IFixedDocumentSequence* part) override { return Record("sequence", part); }
    STDMETHOD(SendFixedDocument)(IFixedDocument* part) override { return Record("document", part); }
    STDMETHOD(SendFixedPage)(IFixedPage* part) override { return Record("page", part); }
    STDMETHOD(CloseSender)() override
    {
        // Closing again is accepted and counted, so tests can tell one close from several.
        ++closed;
        return S_OK;
    }
    STDMETHOD(GetNewEmptyPart)(LPCWSTR, REFIID, void** object, IPrintWriteStream** stream) override
    {
        *object = nullptr;
        *stream = nullptr;
        return E_NOTIMPL;
    }
    // A refused part is not noted, but one answered with a failing sendResult is, because the note
    // is made before the result is returned.
    HRESULT Record(const char* kind, IUnknown* part)
    {
        if (refuseAfterClose && closed > 0) {
            return HRESULT_FROM_WIN32(5023);  // as the pipeline's consumer: not in a state for this
        }
        // The same part has different addresses under different interfaces, so its IUnknown is
        // noted instead. The reference taken for that is dropped on return.
        ComPtr<IUnknown> identity;
        part->QueryInterface(IID_IUnknown, identity.put_void());
        sent.push_back({kind, identity.Get()});
        return sendResult;
    }
    std::vector<Sent> sent;
    int closed = 0;
    HRESULT sendResult = S_OK;
    bool refuseAfterClose = false;
};

// An object that is neither provider nor consumer.
class FakeStranger : public FakeObject<IPrintReadStreamFactory> {
public:
    STDMETHOD(GetStream)(IPrintReadStream**) override { return E_NOTIMPL; }
};

// Gives both ends out as plain IUnknown, so the filter has to ask for the provider or consumer
// interface itself and a test can plug in an object that lacks it. Both members must be set before
// they are requested.
class FakeCommunicator : public FakeObject<IInterFilterCommunicator> {
public:
    STDMETHOD(RequestReader)(void** reader) override { return reader_->QueryInterface(IID_IUnknown, reader); }
    STDMETHOD(RequestWriter)(void** writer) override { return writer_->QueryInterface(IID_IUnknown, writer); }
    ComPtr<IUnknown> reader_;
    ComPtr<IUnknown> writer_;
};

}  // namespace qvtest
