/*
 * Turns the bytes and names of package parts into COM objects that filters can query, read and
 * write. MakeInputPart wraps an input entry in a PackagePart, whose kind decides which interface
 * it answers and whose PartContent says where the bytes lie. GetStream copies that PartContent
 * into a new PartReadStream, so each stream has its own position while sharing ownership of the
 * package or spool behind it. New bytes go the other way, through a PartWriteStream into
 * SpoolExtents, until Close. The two content type functions map between type, extension and kind,
 * and NameOfPart recovers a name from a bare IUnknown.
 */
#include "Parts.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../com/FaultInjection.h"
#include "PartName.h"
#include "PipelineText.h"
#include "qv/atl.h"
#include "qv/result.h"

namespace qv::pipeline {
namespace {

// Changes ASCII letters and leaves other bytes alone, so UTF-8 text stays intact and the locale
// has no say.
std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A part's bytes for a reader. Reads in order come straight from the part; a reader that
// moves about in a large part (a TIFF's directories, a decoder's rewinds) gets random
// access instead of a re-read from the start for every move back: a part stored
// uncompressed is read where it lies in the package, any other is inflated once into an
// unlinked temporary file. Memory stays the same however large the part is.
class PartReadStream final : public QvComObject<PartReadStream, IPrintReadStream> {
public:
    // m_content is declared before m_size, so the size is asked of the member after the move, not
    // of the emptied parameter. It is taken once: bytes added to a spooled part later are not
    // reached by this stream.
    explicit PartReadStream(PartContent content) : m_content(std::move(content)), m_size(m_content.Size()) {}

    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override
    try {
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_size); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // With the reader at 10, a move of -10 from there lands on 0, while -11 fails and leaves
        // the position as it was. Moving past the end is accepted; the next read then gives no
        // bytes and reports the end.
        if ((move < 0 && -move > base)) {
            return STG_E_SEEKERROR;
        }
        // The move itself is only noted: the next read goes there.
        m_position = static_cast<ULONGLONG>(base + move);
        if (newPosition != nullptr) {
            *newPosition = m_position;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    try {
        if (buffer == nullptr || read == nullptr) {
            return E_POINTER;
        }
        *read = 0;
        // *read is already 0 here, so a failing read reports no bytes to a caller that looks at
        // the count.
        if (qv::detail::ShouldFail(QV_FAULT_STREAM_READ)) {
            return STG_E_READFAULT;
        }
        std::int64_t got = 0;
        if (m_position < m_size) {
            // Cuts the request at the end of the part: at position 90 of 100, a request for 64
            // bytes becomes one for 10. The test above keeps the unsigned subtraction from
            // wrapping when the reader stands past the end.
            const auto wanted = static_cast<std::size_t>(std::min<ULONGLONG>(requested, m_size - m_position));
            if (HRESULT hr = ReadAt(buffer, wanted, &got); FAILED(hr)) {
                return hr;
            }
        }
        *read = static_cast<ULONG>(got);
        // Advances by what was delivered, not by what was asked, so after a short read the next
        // call carries on without a gap.
        m_position += static_cast<ULONGLONG>(got);
        // The end is reported together with the last bytes, not one call later. A read that wanted
        // bytes and got none also counts as the end, which stops a reader when the source holds
        // less than its stated size; a request for 0 bytes in the middle does not.
        if (endOfFile != nullptr) {
            *endOfFile = (m_position >= m_size || (got == 0 && requested > 0)) ? TRUE : FALSE;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()

private:
    // Parts up to this size are simply read again from the start when a reader moves back.
    static constexpr ULONGLONG kRandomAccessBytes = 4 << 20;

    // Reads at m_position without moving it; ReadBytes does that from *got. A result of S_OK with
    // *got at 0 means the source ran out.
    HRESULT ReadAt(void* buffer, std::size_t size, std::int64_t* got)
    {
        // Short moves forward are cheaper read through than copied for.
        const bool jump = m_position < m_sourcePosition || m_position - m_sourcePosition > kRandomAccessBytes;
        // Both the part and the move must matter. In a 6 MiB part, going from 0 to 5 MiB switches
        // to random access, as does any move back; in a 3 MiB part the same moves stay sequential.
        // The switch is made at most once, since nothing sets the mode back.
        if (m_mode == Mode::Sequential && jump && m_size > kRandomAccessBytes) {
            if (HRESULT hr = StartRandomAccess(); FAILED(hr)) {
                return hr;
            }
        }
        switch (m_mode) {
        case Mode::InPackage: {
            ssize_t done = 0;
            // pread takes its own offset and leaves the descriptor's alone, so streams that share
            // the package file do not disturb each other's position. A call interrupted by a
            // signal is simply repeated.
            do {
                done = pread(m_content.package->File(), buffer, size, static_cast<off_t>(m_dataOffset + m_position));
            } while (done < 0 && errno == EINTR);
            *got = done;
            return done < 0 ? STG_E_READFAULT : S_OK;
        }
        case Mode::Copied: *got = m_copy->ReadAt(m_position, buffer, size); return *got < 0 ? STG_E_READFAULT : S_OK;
        case Mode::Sequential: break;
        }
        // A ByteSource is read forwards here, so a target behind it means opening a fresh one and
        // counting from 0 again. The first read comes this way too, with no source yet.
        if (m_source == nullptr || m_position < m_sourcePosition) {
            m_source = m_content.Open();
            m_sourcePosition = 0;
        }
        // Forward moves read and drop: inflated data cannot be skipped any other way.
        char scratch[16384];
        // Going from 0 to 40000 drops 16384, 16384 and then 7232 bytes. The last piece is cut to
        // the remaining distance so that the source stops exactly at m_position.
        while (m_sourcePosition < m_position) {
            const auto skip =
                static_cast<std::size_t>(std::min<ULONGLONG>(sizeof scratch, m_position - m_sourcePosition));
            const std::int64_t dropped = m_source->Read(scratch, skip);
            if (dropped < 0) {
                return STG_E_READFAULT;
            }
            // The source ended before the target was reached. This is no error: ReadBytes turns
            // the zero count into the end of the file.
            if (dropped == 0) {
                *got = 0;
                return S_OK;
            }
            m_sourcePosition += static_cast<ULONGLONG>(dropped);
        }
        *got = m_source->Read(buffer, size);
        if (*got < 0) {
            return STG_E_READFAULT;
        }
        // Keeps the count in step with m_source; the next call compares it with m_position to tell
        // reading on from a jump.
        m_sourcePosition += static_cast<ULONGLONG>(*got);
        return S_OK;
    }

    // Leaves the sequential mode for good, choosing the package itself where possible and a
    // temporary copy otherwise. On failure m_mode is still Sequential, so a later read that jumps
    // tries again from the beginning.
    HRESULT StartRandomAccess()
    {
        // Spooled content goes before a package entry, as in PartContent::Open; otherwise the
        // offset could belong to other bytes than those the stream has been giving.
        const ZipPackage* package = m_content.spool == nullptr ? m_content.package.get() : nullptr;
        // StoredWhole also fills in m_dataOffset, to which InPackage reads add the reader's
        // position.
        if (package != nullptr && m_content.entry != nullptr && package->StoredWhole(*m_content.entry, &m_dataOffset)) {
            m_mode = Mode::InPackage;
            m_source.reset();
            return S_OK;
        }
        std::string error;
        m_copy = Spool::Create(&error);
        if (m_copy == nullptr) {
            return STG_E_WRITEFAULT;
        }
        // The copy needs a source of its own that starts at the first byte, because m_source may
        // already be somewhere in the middle.
        auto source = m_content.Open();
        std::vector<char> block(1 << 16);
        for (ULONGLONG copied = 0; copied < m_size;) {
            const std::int64_t got = source->Read(block.data(), block.size());
            if (got < 0) {
                return STG_E_READFAULT;
            }
            // A source that ends early leaves a shorter copy rather than failing here.
            if (got == 0) {
                break;
            }
            std::uint64_t ignored = 0;
            if (!m_copy->Append(block.data(), static_cast<std::size_t>(got), &ignored)) {
                return STG_E_MEDIUMFULL;
            }
            copied += static_cast<ULONGLONG>(got);
        }
        // Set after the copying loop, so an error half-way cannot leave reads going to a partial
        // copy.
        m_mode = Mode::Copied;
        m_source.reset();
        return S_OK;
    }

    enum class Mode { Sequential, InPackage, Copied };

    PartContent m_content;
    ULONGLONG m_size = 0;
    ULONGLONG m_position = 0;        // where the reader is
    ULONGLONG m_sourcePosition = 0;  // where m_source is
    std::unique_ptr<ByteSource> m_source;
    Mode m_mode = Mode::Sequential;
    // Has a meaning in InPackage mode, just as m_copy has in Copied mode.
    std::uint64_t m_dataOffset = 0;
    std::shared_ptr<Spool> m_copy;
};

class PartWriteStream final : public QvComObject<PartWriteStream, IPrintWriteStream> {
public:
    explicit PartWriteStream(std::shared_ptr<SpoolExtents> extents) : m_extents(std::move(extents)) {}

    STDMETHODIMP WriteBytes(const void* buffer, ULONG size, ULONG* written) override
    try {
        // Cleared before any check, so every failing return reports 0 bytes written. The count is
        // either 0 or the full size, never something between.
        if (written != nullptr) {
            *written = 0;
        }
        // A null buffer is allowed when there is nothing to write.
        if (buffer == nullptr && size > 0) {
            return E_POINTER;
        }
        // Held across both the closed check and the append, so a Close on another thread falls
        // before or after a whole write, and no bytes follow it.
        std::lock_guard lock(m_lock);
        if (m_closed) {
            return E_ACCESSDENIED;
        }
        if (qv::detail::ShouldFail(QV_FAULT_STREAM_WRITE) || !m_extents->Append(buffer, size)) {
            return STG_E_MEDIUMFULL;
        }
        if (written != nullptr) {
            *written = size;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP_(void) Close() override
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }

private:
    std::shared_ptr<SpoolExtents> m_extents;
    std::mutex m_lock;
    bool m_closed = false;
};

}  // namespace

// The spool wins over a package entry, and content with neither reads as empty. PartReadStream
// counts positions from 0 on what this returns.
std::unique_ptr<ByteSource> PartContent::Open() const
{
    if (spool != nullptr) {
        return spool->Open();
    }
    if (package != nullptr && entry != nullptr) {
        return package->OpenPart(*entry);
    }
    return std::make_unique<MemorySource>(std::string_view{});
}

std::uint64_t PartContent::Size() const
{
    if (spool != nullptr) {
        return spool->Size();
    }
    return entry != nullptr ? entry->Size() : 0;
}

PackagePart::PackagePart(std::string name, PartKind kind, std::string contentType, PartContent content)
    : m_name(std::move(name)), m_kind(kind), m_contentType(std::move(contentType)), m_content(std::move(content))
{}

// The object has several COM bases, so IUnknown is answered through one fixed base, IPartImage,
// whatever the kind. That gives callers the single identity pointer COM requires for comparing
// objects. An Image part asked for IPartFont gets null, even though the class implements it.
IUnknown* PackagePart::FindInterface(REFIID riid) noexcept
{
    if (riid == IID_IUnknown || riid == IID_IPartBase) {
        return As<IPartImage>();
    }
    if (riid == IID_IQvPart) {
        return As<IQvPart>();
    }
    switch (m_kind) {
    case PartKind::Image: return riid == IID_IPartImage ? As<IPartImage>() : nullptr;
    // One pointer serves both identifiers, which relies on IPartFont2 extending IPartFont.
    case PartKind::Font: return (riid == IID_IPartFont || riid == IID_IPartFont2) ? As<IPartFont2>() : nullptr;
    case PartKind::ResourceDictionary:
        return riid == IID_IPartResourceDictionary ? As<IPartResourceDictionary>() : nullptr;
    case PartKind::ColorProfile: return riid == IID_IPartColorProfile ? As<IPartColorProfile>() : nullptr;
    case PartKind::PrintTicket: return riid == IID_IPartPrintTicket ? As<IPartPrintTicket>() : nullptr;
    case PartKind::Thumbnail: return riid == IID_IPartThumbnail ? As<IPartThumbnail>() : nullptr;
    case PartKind::DiscardControl: return riid == IID_IPartDiscardControl ? As<IPartDiscardControl>() : nullptr;
    default: return nullptr;
    }
}

STDMETHODIMP PackagePart::GetUri(BSTR* uri)
try {
    return BstrFromUtf8(m_name, uri);
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::GetStream(IPrintReadStream** stream)
try {
    return MakeReadStream(m_content, stream);
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::GetPartCompression(EXpsCompressionOptions* compression)
try {
    if (compression == nullptr) {
        return E_POINTER;
    }
    *compression = m_compression;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::SetPartCompression(EXpsCompressionOptions compression)
try {
    m_compression = compression;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::GetImageProperties(BSTR* contentType)
try {
    return BstrFromUtf8(PartContentType(), contentType);
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::SetImageContent(LPCWSTR contentType)
try {
    if (contentType == nullptr) {
        return E_POINTER;
    }
    // Pairs with the lock in PartContentType. Thumbnails and fonts set their type through here as
    // well. The kind stays as constructed, so a new type does not change which interfaces the part
    // answers.
    std::lock_guard lock(m_lock);
    m_contentType = Utf8FromWide(contentType);
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::GetFontProperties(BSTR* contentType, EXpsFontOptions* options)
try {
    // One copy serves both results, so the option and the returned string agree even if another
    // thread sets the type meanwhile.
    const std::string type = PartContentType();
    if (options != nullptr) {
        *options = type == "application/vnd.ms-package.obfuscated-opentype" ? Font_Obfusticate : Font_Normal;
    }
    return BstrFromUtf8(type, contentType);
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::GetFontRestriction(EXpsFontRestriction* restriction)
try {
    if (restriction == nullptr) {
        return E_POINTER;
    }
    *restriction = Xps_Restricted_Font_Installable;
    return S_OK;
}
QV_CATCH_RETURN()

STDMETHODIMP PackagePart::SetFontOptions(EXpsFontOptions)
try {
    return S_OK;
}
QV_CATCH_RETURN()

std::string PackagePart::PartContentType()
{
    // The string is returned as a copy, so the caller holds nothing that a later SetImageContent
    // could change.
    std::lock_guard lock(m_lock);
    return m_contentType;
}

PartKind KindOfContentType(const std::string& contentType, const std::string& partName)
{
    // The name is tested before the type, so a reserved part stays Other even when it is declared
    // as an image.
    if (IsPackageReservedName(partName)) {
        return PartKind::Other;
    }
    std::string type = Lower(contentType);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    if (type.rfind("image/", 0) == 0) {
        return PartKind::Image;
    }
    if (type == "application/vnd.ms-opentype" || type == "application/vnd.ms-package.obfuscated-opentype" ||
        type.rfind("font/", 0) == 0 || type == "application/x-font-ttf") {
        return PartKind::Font;
    }
    if (type == "application/vnd.ms-package.xps-resourcedictionary+xml") {
        return PartKind::ResourceDictionary;
    }
    if (type == "application/vnd.ms-color.iccprofile") {
        return PartKind::ColorProfile;
    }
    if (type == "application/vnd.ms-printing.printticket+xml") {
        return PartKind::PrintTicket;
    }
    if (type == "application/vnd.ms-package.xps-discard-control+xml") {
        return PartKind::DiscardControl;
    }
    // The extension counts when no type is given at all: "/a/b.png" without a type is an Image,
    // but with "application/octet-stream" it is Other.
    if (type.empty()) {
        std::string extension = Lower(std::string(PartExtension(partName)));
        if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "tif" ||
            extension == "tiff" || extension == "wdp" || extension == "jxr") {
            return PartKind::Image;
        }
        if (extension == "ttf" || extension == "otf" || extension == "odttf") {
            return PartKind::Font;
        }
        if (extension == "dict") {
            return PartKind::ResourceDictionary;
        }
        if (extension == "icc" || extension == "icm") {
            return PartKind::ColorProfile;
        }
    }
    return PartKind::Other;
}

std::string DefaultContentType(PartKind kind, const std::string& partName)
{
    std::string extension = Lower(std::string(PartExtension(partName)));
    switch (kind) {
    case PartKind::FixedPage: return "application/vnd.ms-package.xps-fixedpage+xml";
    case PartKind::FixedDocument: return "application/vnd.ms-package.xps-fixeddocument+xml";
    case PartKind::FixedDocumentSequence: return "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
    case PartKind::ResourceDictionary: return "application/vnd.ms-package.xps-resourcedictionary+xml";
    case PartKind::PrintTicket: return "application/vnd.ms-printing.printticket+xml";
    case PartKind::ColorProfile: return "application/vnd.ms-color.iccprofile";
    case PartKind::DiscardControl: return "application/vnd.ms-package.xps-discard-control+xml";
    case PartKind::Font:
        return extension == "odttf" ? "application/vnd.ms-package.obfuscated-opentype" : "application/vnd.ms-opentype";
    // Images, thumbnails and the remaining kinds are settled by extension below. As it was lowered
    // first, "/a/B.JPG" gives image/jpeg.
    default: break;
    }
    if (extension == "png") {
        return "image/png";
    }
    if (extension == "jpg" || extension == "jpeg") {
        return "image/jpeg";
    }
    if (extension == "tif" || extension == "tiff") {
        return "image/tiff";
    }
    if (extension == "wdp" || extension == "jxr") {
        return "image/vnd.ms-photo";
    }
    return "application/octet-stream";
}

ComPtr<IUnknown> MakeInputPart(const std::shared_ptr<const ZipPackage>& package, const PartEntry& entry, PartKind kind)
{
    PartContent content = PartContent::Input(package, entry);
    auto part = QvTryMakeObject<PackagePart>(entry.name, kind, package->ContentType(entry.name), std::move(content));
    ComPtr<IUnknown> unknown;
    if (part) {
        // The cast names one of the several bases, since a direct conversion to IUnknown would be
        // ambiguous. Detach and Attach pass the one reference along without counting it twice. If
        // the object could not be made, the caller gets a null pointer.
        unknown.Attach(static_cast<IPartImage*>(part.Detach()));
    }
    return unknown;
}

HRESULT MakeReadStream(const PartContent& content, IPrintReadStream** stream)
{
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = QvTryMakeObject<PartReadStream>(content).Detach();
    // Detach has given the caller the reference to release; when allocation failed, *stream is
    // null.
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeWriteStream(std::shared_ptr<SpoolExtents> extents, IPrintWriteStream** stream)
{
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = QvTryMakeObject<PartWriteStream>(std::move(extents)).Detach();
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::string NameOfPart(IUnknown* part)
{
    if (part == nullptr) {
        return {};
    }
    // This layer's own parts give their UTF-8 name directly, without a detour through a BSTR.
    ComPtr<IQvPart> ours;
    if (SUCCEEDED(part->QueryInterface(IID_IQvPart, ours.put_void()))) {
        return ours->PartName();
    }
    ComPtr<IPartBase> base;
    if (FAILED(part->QueryInterface(IID_IPartBase, base.put_void()))) {
        ComPtr<IFixedPage> page;
        if (FAILED(part->QueryInterface(IID_IFixedPage, page.put_void()))) {
            return {};
        }
        // A page that does not answer IPartBase by itself is still used as one through IFixedPage,
        // and its reference moves over to base.
        base.Attach(page.Detach());
    }
    CComBSTR uri;
    if (FAILED(base->GetUri(&uri))) {
        return {};
    }
    return Utf8FromBstr(uri);
}

}  // namespace qv::pipeline
