#include "Parts.h"

#include <cstring>

#include "PartName.h"
#include "PipelineText.h"
#include "../com/FaultInjection.h"

namespace qv::pipeline {
namespace {

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

class PartReadStream final : public ComObject<IPrintReadStream> {
public:
    explicit PartReadStream(PartContent content) : m_content(std::move(content)), m_size(m_content.Size()) {}

    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override
    {
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(m_size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        if ((move < 0 && -move > base)) {
            return STG_E_SEEKERROR;
        }
        auto target = static_cast<ULONGLONG>(base + move);
        if (target < m_position || m_source == nullptr) {
            m_source = m_content.Open();
            m_position = 0;
        }
        // Forward moves read and drop: inflated data cannot be skipped any other way.
        char scratch[16384];
        while (m_position < target && m_position < m_size) {
            auto want = static_cast<std::size_t>(std::min<ULONGLONG>(sizeof scratch, target - m_position));
            std::int64_t got = m_source->Read(scratch, want);
            if (got < 0) {
                return STG_E_READFAULT;
            }
            if (got == 0) {
                break;
            }
            m_position += static_cast<ULONGLONG>(got);
        }
        m_position = std::max(m_position, target);
        if (newPosition != nullptr) {
            *newPosition = m_position;
        }
        return S_OK;
    }

    STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override
    {
        if (buffer == nullptr || read == nullptr) {
            return E_POINTER;
        }
        *read = 0;
        if (qv::detail::ShouldFail(QV_FAULT_STREAM_READ)) {
            return STG_E_READFAULT;
        }
        if (m_source == nullptr) {
            m_source = m_content.Open();
        }
        std::int64_t got = 0;
        if (m_position < m_size) {
            got = m_source->Read(buffer, requested);
            if (got < 0) {
                return STG_E_READFAULT;
            }
        }
        *read = static_cast<ULONG>(got);
        m_position += static_cast<ULONGLONG>(got);
        if (endOfFile != nullptr) {
            *endOfFile = (m_position >= m_size || (got == 0 && requested > 0)) ? TRUE : FALSE;
        }
        return S_OK;
    }

private:
    IUnknown* Find(REFIID riid) override
    {
        return (riid == IID_IUnknown || riid == IID_IPrintReadStream) ? As<IPrintReadStream>() : nullptr;
    }

    PartContent m_content;
    ULONGLONG m_size = 0;
    ULONGLONG m_position = 0;
    std::unique_ptr<ByteSource> m_source;
};

class PartWriteStream final : public ComObject<IPrintWriteStream> {
public:
    explicit PartWriteStream(std::shared_ptr<SpoolExtents> extents) : m_extents(std::move(extents)) {}

    STDMETHODIMP WriteBytes(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written != nullptr) {
            *written = 0;
        }
        if (buffer == nullptr && size > 0) {
            return E_POINTER;
        }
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
    STDMETHODIMP_(void) Close() override
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }

private:
    IUnknown* Find(REFIID riid) override
    {
        return (riid == IID_IUnknown || riid == IID_IPrintWriteStream) ? As<IPrintWriteStream>() : nullptr;
    }

    std::shared_ptr<SpoolExtents> m_extents;
    std::mutex m_lock;
    bool m_closed = false;
};

}  // namespace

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
    return entry != nullptr ? entry->size : 0;
}

PackagePart::PackagePart(std::string name, PartKind kind, std::string contentType, PartContent content)
    : m_name(std::move(name)), m_kind(kind), m_contentType(std::move(contentType)), m_content(std::move(content))
{
}

IUnknown* PackagePart::Find(REFIID riid)
{
    if (riid == IID_IUnknown || riid == IID_IPartBase) {
        return As<IPartImage>();
    }
    if (riid == IID_IQvPart) {
        return As<IQvPart>();
    }
    switch (m_kind) {
    case PartKind::Image:
        return riid == IID_IPartImage ? As<IPartImage>() : nullptr;
    case PartKind::Font:
        return (riid == IID_IPartFont || riid == IID_IPartFont2) ? As<IPartFont2>() : nullptr;
    case PartKind::ResourceDictionary:
        return riid == IID_IPartResourceDictionary ? As<IPartResourceDictionary>() : nullptr;
    case PartKind::ColorProfile:
        return riid == IID_IPartColorProfile ? As<IPartColorProfile>() : nullptr;
    case PartKind::PrintTicket:
        return riid == IID_IPartPrintTicket ? As<IPartPrintTicket>() : nullptr;
    case PartKind::Thumbnail:
        return riid == IID_IPartThumbnail ? As<IPartThumbnail>() : nullptr;
    case PartKind::DiscardControl:
        return riid == IID_IPartDiscardControl ? As<IPartDiscardControl>() : nullptr;
    default:
        return nullptr;
    }
}

STDMETHODIMP PackagePart::GetUri(BSTR* uri) { return BstrFromUtf8(m_name, uri); }

STDMETHODIMP PackagePart::GetStream(IPrintReadStream** stream) { return MakeReadStream(m_content, stream); }

STDMETHODIMP PackagePart::GetPartCompression(EXpsCompressionOptions* compression)
{
    if (compression == nullptr) {
        return E_POINTER;
    }
    *compression = m_compression;
    return S_OK;
}

STDMETHODIMP PackagePart::SetPartCompression(EXpsCompressionOptions compression)
{
    m_compression = compression;
    return S_OK;
}

STDMETHODIMP PackagePart::GetImageProperties(BSTR* contentType) { return BstrFromUtf8(PartContentType(), contentType); }

STDMETHODIMP PackagePart::SetImageContent(LPCWSTR contentType)
{
    if (contentType == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_lock);
    m_contentType = Utf8FromWide(contentType);
    return S_OK;
}

STDMETHODIMP PackagePart::GetFontProperties(BSTR* contentType, EXpsFontOptions* options)
{
    const std::string type = PartContentType();
    if (options != nullptr) {
        *options = type == "application/vnd.ms-package.obfuscated-opentype" ? Font_Obfusticate : Font_Normal;
    }
    return BstrFromUtf8(type, contentType);
}

STDMETHODIMP PackagePart::GetFontRestriction(EXpsFontRestriction* restriction)
{
    if (restriction == nullptr) {
        return E_POINTER;
    }
    *restriction = Xps_Restricted_Font_Installable;
    return S_OK;
}

STDMETHODIMP PackagePart::SetFontOptions(EXpsFontOptions) { return S_OK; }

std::string PackagePart::PartContentType()
{
    std::lock_guard lock(m_lock);
    return m_contentType;
}

PartKind KindOfContentType(const std::string& contentType, const std::string& partName)
{
    std::string type = Lower(contentType);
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
    case PartKind::FixedPage:
        return "application/vnd.ms-package.xps-fixedpage+xml";
    case PartKind::FixedDocument:
        return "application/vnd.ms-package.xps-fixeddocument+xml";
    case PartKind::FixedDocumentSequence:
        return "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
    case PartKind::ResourceDictionary:
        return "application/vnd.ms-package.xps-resourcedictionary+xml";
    case PartKind::PrintTicket:
        return "application/vnd.ms-printing.printticket+xml";
    case PartKind::ColorProfile:
        return "application/vnd.ms-color.iccprofile";
    case PartKind::DiscardControl:
        return "application/vnd.ms-package.xps-discard-control+xml";
    case PartKind::Font:
        return extension == "odttf" ? "application/vnd.ms-package.obfuscated-opentype" : "application/vnd.ms-opentype";
    default:
        break;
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

ComPtr<IUnknown> MakeInputPart(const std::shared_ptr<const ZipPackage>& package, const PartEntry& entry,
                               PartKind kind)
{
    PartContent content{package, &entry, nullptr};
    auto part = Make<PackagePart>(entry.name, kind, package->ContentType(entry.name), std::move(content));
    ComPtr<IUnknown> unknown;
    if (part) {
        unknown.Attach(static_cast<IPartImage*>(part.Detach()));
    }
    return unknown;
}

HRESULT MakeReadStream(const PartContent& content, IPrintReadStream** stream)
{
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = Make<PartReadStream>(content).Detach();
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MakeWriteStream(std::shared_ptr<SpoolExtents> extents, IPrintWriteStream** stream)
{
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = Make<PartWriteStream>(std::move(extents)).Detach();
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::string NameOfPart(IUnknown* part)
{
    if (part == nullptr) {
        return {};
    }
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
        base.Attach(page.Detach());
    }
    UniqueBstr uri;
    if (FAILED(base->GetUri(uri.put()))) {
        return {};
    }
    return uri.Utf8();
}

}  // namespace qv::pipeline
