#include "RenderFilter/imaging/ImageConversionContext.h"

#include <cmath>
#include <cwchar>
#include <new>

#include "RenderFilter/imaging/ContainerFormats.h"
#include "RenderFilter/markup/MarkupPatterns.h"
#include "qv/atl.h"
#include "utility/UniqueName.h"
#include "xps/OMConvertor.h"

namespace quilvane {
namespace {

constexpr ULONG kCopyChunk = 102400;

// Builds the cache key; false when the transform's elements cannot be read or are not
// numbers (a NaN key would never be found again and only grow the cache).
bool MakeCacheKey(const std::wstring& partName, const Matrix& transform, const std::wstring& tag,
                  ImageCacheKey& key)
{
    if (!IsAbsolutePartName(partName)) {
        return false;
    }
    REAL elements[6] = {};
    if (transform.GetElements(elements) != Ok) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::isnan(elements[i])) {
            return false;
        }
    }
    key = ImageCacheKey{partName, elements[0], elements[1], elements[2], elements[3], tag};
    return true;
}

// Writes the whole image to the part in pieces; the write stream is closed in every case.
bool CopyToPart(IStream* image, IPrintWriteStream* target)
{
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCopyChunk]);
    bool copied = buffer != nullptr;
    LARGE_INTEGER start{};
    if (copied && FAILED(image->Seek(start, STREAM_SEEK_SET, nullptr))) {
        copied = false;
    }
    while (copied) {
        ULONG read = 0;
        const HRESULT hr = image->Read(buffer.get(), kCopyChunk, &read);
        if (FAILED(hr)) {
            copied = false;
            break;
        }
        if (read == 0) {
            break;
        }
        ULONG written = 0;
        if (target->WriteBytes(buffer.get(), read, &written) != S_OK || written != read) {
            copied = false;
        }
    }
    target->Close();
    return copied;
}

}  // namespace

bool IsAbsolutePartName(const std::wstring& name)
{
    return (!name.empty() && (name[0] == L'/' || name[0] == L'\\')) || HasUriScheme(name);
}

ImageConversionContext::ImageConversionContext(IXpsDocumentConsumer* consumer, IFixedPage* page,
                                               PrintTicketSettings* settings, ImageConversionCache* cache,
                                               BSTR* pdl, ImageConverterFactory* factory)
    : m_consumer(consumer), m_page(page), m_settings(settings), m_cache(cache), m_pdl(pdl), m_factory(factory)
{
}

bool ImageConversionContext::HasConverters()
{
    if (!m_convertersBuilt) {
        BuildConverters();
    }
    return !m_converters.empty();
}

void ImageConversionContext::BuildConverters()
{
    m_convertersBuilt = true;
    if (m_consumer == nullptr || m_page == nullptr || m_settings == nullptr || m_factory == nullptr) {
        return;
    }
    if (m_factory->ResConversionOn(m_settings)) {
        if (auto converter = m_factory->CreateReducing()) {
            m_converterTag += L"_HIGHSPEED" + std::to_wstring(converter->TargetDpi(m_settings));
            m_converters.push_back(std::move(converter));
        }
    }
    const bool pcl = m_pdl != nullptr && *m_pdl != nullptr && std::wcscmp(*m_pdl, L"PCL") == 0;
    if (m_factory->BitmapSmoothingOn(m_settings) && !pcl) {
        if (auto converter = m_factory->CreateSmoothing()) {
            m_converterTag += L"_SMOOTHING" + std::to_wstring(converter->TargetDpi(m_settings));
            m_converters.push_back(std::move(converter));
        }
    }
}

bool ImageConversionContext::Convert(const std::wstring& uri, const Matrix& transform,
                                     ImageConversionResult& result)
{
    if (!HasConverters()) {
        return false;
    }
    ComPtr<IUnknown> found;
    ComPtr<IPartImage> image;
    CComBSTR partName;
    if (FAILED(m_page->GetPagePart(uri.c_str(), found.put())) || !found || FAILED(found.As(&image)) ||
        FAILED(image->GetUri(&partName))) {
        return false;
    }
    const std::wstring name(partName.m_str == nullptr ? L"" : partName.m_str);

    ImageCacheKey key;
    const bool keyed = m_cache != nullptr && MakeCacheKey(name, transform, m_converterTag, key);
    if (keyed) {
        if (const ImageConversionResult* cached = m_cache->Find(key)) {
            // The page must carry the part its markup will point at; when it cannot, the brush
            // keeps its own image.
            if (!cached->part || FAILED(m_page->SetPagePart(cached->part.Get()))) {
                return false;
            }
            result = *cached;
            return true;
        }
    }

    ComPtr<IPrintReadStream> source;
    if (FAILED(image->GetStream(source.put())) || !source) {
        return false;
    }
    // A failing copy raises HresultError, which fails the event and leaves the page unconverted.
    ComPtr<IStream> current = ToDecoderStream(source.Get());
    if (!current) {
        return false;
    }
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool acted = false;
    GUID containerFormat = GUID_NULL;
    for (const auto& converter : m_converters) {
        LARGE_INTEGER start{};
        if (FAILED(current->Seek(start, STREAM_SEEK_SET, nullptr))) {
            return false;
        }
        ComPtr<IStream> output;
        ConvertedImage converted;
        if (converter->Convert(m_consumer, m_page, m_settings, current.Get(), transform, output.put(), &converted) &&
            output) {
            scaleX *= converted.scaleX;
            scaleY *= converted.scaleY;
            containerFormat = converted.containerFormat;
            current = std::move(output);
            acted = true;
        }
    }
    if (!acted) {
        return false;
    }
    ImageConversionResult stored;
    if (!StoreImagePart(current.Get(), containerFormat, stored)) {
        return false;
    }
    stored.scaleX = scaleX;
    stored.scaleY = scaleY;
    if (keyed) {
        m_cache->Insert(key, stored);
    }
    result = std::move(stored);
    return true;
}

bool ImageConversionContext::StoreImagePart(IStream* image, const GUID& containerFormat,
                                            ImageConversionResult& result)
{
    const ContainerFormatInfo* format = FindContainerFormat(containerFormat);
    if (format == nullptr || m_consumer == nullptr) {
        return false;
    }
    const std::wstring name = L"/" + NewGuidText() + L"." + format->extension;
    ComPtr<IPartImage> part;
    ComPtr<IPrintWriteStream> writeStream;
    if (FAILED(m_consumer->GetNewEmptyPart(name.c_str(), IID_IPartImage, part.put_void(), writeStream.put())) ||
        !part || !writeStream) {
        return false;
    }
    if (!CopyToPart(image, writeStream.Get())) {
        return false;
    }
    ComPtr<IPartBase> base;
    if (FAILED(part->SetImageContent(format->contentType)) || FAILED(part.As(&base)) || !base ||
        FAILED(m_page->SetPagePart(base.Get()))) {
        return false;
    }
    result.newUri = name;
    result.part = std::move(base);
    return true;
}

}  // namespace quilvane
