// In-memory parts for the print ticket tests: a read stream over bytes, a print ticket
// part, and sequences, documents and pages with or without a ticket of their own.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "qv/combase.h"
#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/xpsparts.h"

namespace qvtest {

// Stands in for the parts of a document, with all content in memory. A TicketSource decides how
// GetPrintTicket answers: pages, documents and sequences hold one and pass the call to it, and it
// makes a FakePrintTicketPart whose stream is a FakeReadStream over the same bytes. Tests describe
// the ticket with WithTicket or WithoutTicket, wrap it in a part with MakePart and hand the
// resulting IUnknown on. Methods that these tests do not need mostly answer E_NOTIMPL.
class FakeReadStream final : public QvComObject<FakeReadStream, IPrintReadStream> {
public:
    static ComPtr<IPrintReadStream> Make(std::string bytes)
    {
        ComPtr<IPrintReadStream> stream;
        // Attach takes over the new object's reference without adding one; an assignment would add
        // a second and leak the object.
        stream.Attach(new FakeReadStream(std::move(bytes)));
        return stream;
    }
    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override
    {
        // An origin that is neither the start nor the current position counts from the end.
        const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_position)
                                                          : static_cast<LONGLONG>(m_bytes.size());
        // Refused before the position is touched, so a failed seek leaves the stream where it was.
        if (base + move < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        // A seek past the end stops at the end: with 10 bytes, moving to 15 gives 10. The position
        // therefore never exceeds the size, which keeps the subtraction in ReadBytes from
        // wrapping.
        m_position = static_cast<size_t>(std::min<LONGLONG>(base + move, m_bytes.size()));
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }
    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        // Gives what is left when more is requested: with 10 bytes and the position at 8, a
        // request for 4 reads 2 and sets the end flag. At the end, or in an empty stream, it
        // succeeds with 0 bytes.
        const size_t count = std::min<size_t>(requested, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        *read = static_cast<ULONG>(count);
        *endOfFile = m_position == m_bytes.size();
        return S_OK;
    }

private:
    explicit FakeReadStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::string m_bytes;
    size_t m_position = 0;
};

// The part methods no ticket code calls, over the part's QvComObject.
template <class Base>
class FakePartBase : public Base {
public:
    STDMETHODIMP GetUri(BSTR* uri) override
    {
        *uri = SysAllocString(L"/fake");
        return S_OK;
    }
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions) override { return E_NOTIMPL; }
};

class FakePrintTicketPart final : public FakePartBase<QvComObject<FakePrintTicketPart, IPartPrintTicket, IPartBase>> {
public:
    static ComPtr<IPartPrintTicket> Make(std::string bytes)
    {
        ComPtr<IPartPrintTicket> part;
        part.Attach(new FakePrintTicketPart(std::move(bytes)));
        return part;
    }
    // Makes a new stream on every call, so a second reader starts at the first byte and not where
    // the first one stopped.
    STDMETHODIMP GetStream(IPrintReadStream** stream) override { return FakeReadStream::Make(m_bytes).CopyTo(stream); }

private:
    explicit FakePrintTicketPart(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::string m_bytes;
};

// A part that has a ticket (the bytes), or none, or fails to give it with another result.
struct TicketSource {
    // The defaults describe a part without a ticket, which is what WithoutTicket returns.
    bool present = false;
    std::string bytes;
    HRESULT failure = S_OK;

    HRESULT Get(IPartPrintTicket** ticket) const
    {
        *ticket = nullptr;
        // Comes before the check for presence, so an injected failure wins whatever the other
        // fields say.
        if (FAILED(failure)) {
            return failure;
        }
        if (!present) {
            // The result by which a part says it has no ticket, and on which the provider
            // inherits; other failures are errors.
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        // CopyTo gives the caller a reference of its own, and the temporary then drops the one it
        // held.
        return FakePrintTicketPart::Make(bytes).CopyTo(ticket);
    }
};

// A sequence or a document with its ticket source.
template <class Interface>
class FakeDocumentLevel final : public QvComObject<FakeDocumentLevel<Interface>, Interface> {
public:
    explicit FakeDocumentLevel(TicketSource ticket) : m_ticket(std::move(ticket)) {}
    STDMETHODIMP GetUri(BSTR* uri) override
    {
        *uri = SysAllocString(L"/fake");
        return S_OK;
    }
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override { return m_ticket.Get(ticket); }
    STDMETHODIMP SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }

private:
    TicketSource m_ticket;
};
using FakeSequence = FakeDocumentLevel<IFixedDocumentSequence>;
using FakeDocument = FakeDocumentLevel<IFixedDocument>;

class FakePage final : public FakePartBase<QvComObject<FakePage, IFixedPage, IPartBase>> {
public:
    explicit FakePage(TicketSource ticket) : m_ticket(std::move(ticket)) {}
    STDMETHODIMP GetStream(IPrintReadStream**) override { return E_NOTIMPL; }
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override { return m_ticket.Get(ticket); }
    STDMETHODIMP GetPagePart(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStream(IPrintWriteStream**) override { return E_NOTIMPL; }
    STDMETHODIMP SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPagePart(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteResource(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetXpsPartIterator(IXpsPartIterator**) override { return E_NOTIMPL; }

private:
    TicketSource m_ticket;
};

template <class Part>
ComPtr<IUnknown> MakePart(TicketSource ticket)
{
    ComPtr<IUnknown> part;
    // The cast settles on the IUnknown pointer the ComPtr expects, so the parts of different
    // classes fit into one table column.
    part.Attach(static_cast<IUnknown*>(new Part(std::move(ticket))));
    return part;
}

// The values follow the field order of TicketSource: present, bytes, failure.
inline TicketSource WithTicket(std::string bytes) { return {true, std::move(bytes), S_OK}; }
inline TicketSource WithoutTicket() { return {}; }

// A print ticket declaring the customary prefixes, holding the features given as
// {qualified feature name, qualified option name}.
inline std::string Ticket(const std::vector<std::pair<std::string, std::string>>& features)
{
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:ns0000=\"urn:quilvane:printschema:driver\" version=\"1\">\n";
    for (const auto& [feature, option] : features) {
        // The names go in as they stand, without XML escaping, so they must not contain quotes or
        // markup. An empty list leaves a ticket with no features.
        text +=
            "  <psf:Feature name=\"" + feature + "\">\n    <psf:Option name=\"" + option + "\" />\n  </psf:Feature>\n";
    }
    return text + "</psf:PrintTicket>\n";
}

inline std::string TicketFixture(const std::string& name)
{
    return ReadFile(std::filesystem::path(QV_TEST_DATA_DIR) / "tickets" / name);
}

// COM initialised on the test's thread for the scope.
class ComScope {
public:
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    // COM objects a test holds must be released before this runs, so the scope has to outlive
    // them.
    ~ComScope() { CoUninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

}  // namespace qvtest
