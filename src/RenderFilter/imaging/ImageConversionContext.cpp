/*
 * Turns the image URI of a brush into a converted image part on the page, or reports why the brush
 * keeps its image. Convert resolves the part, then answers from the cache, from a conversion made
 * ahead, or by running the converter chain; the last two meet in Finish, which stores the new
 * part. With a request callback set it only surveys, and when predicting it decides from decoded
 * facts without encoding. Cache keys hold the converter tag, so the converters must be built
 * before a key is made.
 */
#include "RenderFilter/imaging/ImageConversionContext.h"

#include <cmath>
#include <cwchar>
#include <new>

#include "RenderFilter/imaging/ContainerFormats.h"
#include "RenderFilter/imaging/ConversionPool.h"
#include "RenderFilter/imaging/ImageTranscoding.h"
#include "RenderFilter/markup/MarkupPatterns.h"
#include "qv/atl.h"
#include "utility/UniqueName.h"
#include "xps/OMConvertor.h"

namespace quilvane {
namespace {

constexpr ULONG kCopyChunk = 102400;

// Builds the cache key; false when the transform's elements cannot be read or are not
// numbers (a NaN key would never be found again and only grow the cache).
bool MakeCacheKey(const std::wstring& partName, const Matrix& transform, const std::wstring& tag, ImageCacheKey& key)
{
    // The cache spans the pages of a job, and a relative name need not mean the same part on each
    // of them, so it gets no key.
    if (!IsAbsolutePartName(partName)) {
        return false;
    }
    REAL elements[6] = {};
    if (transform.GetElements(elements) != Ok) {
        return false;
    }
    // Elements 4 and 5 are the translation, so a NaN there does not prevent a key.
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
    // A failed allocation becomes a false return instead of an exception, so the Close at the end
    // is still reached.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCopyChunk]);
    bool copied = buffer != nullptr;
    // The position is wherever the last user of the stream left it, so the copy rewinds first.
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
        // A successful read of zero bytes is the end of the stream; copied stays true.
        if (read == 0) {
            break;
        }
        ULONG written = 0;
        // A short write counts as a failure even with S_OK, and clearing copied ends the loop.
        if (target->WriteBytes(buffer.get(), read, &written) != S_OK || written != read) {
            copied = false;
        }
    }
    target->Close();
    return copied;
}

// Whether the encoded image is smaller than the source's bytes; an image whose size cannot
// be told is not.
bool Smaller(IStream* image, std::uint64_t sourceBytes)
{
    // The test is strict: 50000 new bytes against 50000 old ones are not smaller. A source size of
    // 0, recorded when it could not be told, therefore makes the answer false. STATFLAG_NONAME
    // spares a name string that would have to be freed.
    STATSTG stat{};
    return SUCCEEDED(image->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < sourceBytes;
}

}  // namespace

bool IsAbsolutePartName(const std::wstring& name)
{
    return (!name.empty() && (name[0] == L'/' || name[0] == L'\\')) || HasUriScheme(name);
}

ImageConversionContext::ImageConversionContext(IXpsDocumentConsumer* consumer, IFixedPage* page,
                                               PrintTicketSettings* settings, ImageConversionCache* cache, BSTR* pdl,
                                               ImageConverterFactory* factory, IConversionAccount* account)
    : m_consumer(consumer), m_page(page), m_settings(settings), m_cache(cache), m_pdl(pdl), m_factory(factory),
      m_account(account)
{}

bool ImageConversionContext::HasConverters()
{
    if (!m_convertersBuilt) {
        BuildConverters();
    }
    return !m_converters.empty();
}

const ConverterPlan& ImageConversionContext::Plan()
{
    // Called for its side effect of filling m_plan on first use.
    HasConverters();
    return m_plan;
}

bool ImageConversionContext::Predicting()
{
    // Without an account nothing is predicted. When the account asks for predictions only, the
    // converters are not built by this call.
    return m_account != nullptr && (m_account->PredictOnly() || !HasConverters());
}

void ImageConversionContext::BuildConverters()
{
    // Set before the checks, so a page with a missing pointer is settled once, with an empty list
    // and an empty plan, and is not tried again for each image.
    m_convertersBuilt = true;
    if (m_consumer == nullptr || m_page == nullptr || m_settings == nullptr) {
        return;
    }
    m_converters = ChooseConverters(m_factory, m_settings, m_pdl, m_plan);
    // Read only after ChooseConverters has had the plan. The tag goes into the cache keys, which
    // keeps results of differently configured converters apart.
    m_converterTag = m_plan.Tag();
}

void ImageConversionContext::Tell(ImageRecord& record, const Matrix& transform)
{
    if (m_account == nullptr) {
        return;
    }
    // The effective resolution needs both the pixel facts and a readable linear part; without
    // either the record goes out with it unknown.
    LinearPart linear;
    if (record.factsKnown && ReadLinearPart(transform, linear)) {
        record.effectiveKnown = EffectiveDpi(record.facts, linear, record.effectiveX, record.effectiveY);
    }
    m_account->ImageVisited(&record);
}

// Resolves the part and builds the key the same way Convert does, so that a key collected here
// matches the one a later request looks up. A part that cannot be resolved is dropped without
// calling back.
bool ImageConversionContext::Survey(const std::wstring& uri, const Matrix& transform)
{
    ComPtr<IUnknown> found;
    ComPtr<IPartImage> image;
    CComBSTR partName;
    if (!HasConverters() || FAILED(m_page->GetPagePart(uri.c_str(), found.put())) || !found ||
        FAILED(found.As(&image)) || FAILED(image->GetUri(&partName))) {
        return false;
    }
    ImageCacheKey key;
    const std::wstring name(partName.m_str == nullptr ? L"" : partName.m_str);
    const bool keyed = m_cache != nullptr && MakeCacheKey(name, transform, m_converterTag, key);
    // The key is a local and the image is held only by this function, so a callback that keeps
    // them must copy the key and take its own reference to the image.
    m_requests(image.Get(), keyed ? &key : nullptr);
    return false;
}

// Sources are tried from cheap to costly: a cached result, a conversion made ahead, then decoding
// and converting here. Once the record exists, each return is preceded by Tell, so failed visits
// are reported with their reason too.
bool ImageConversionContext::Convert(const std::wstring& uri, const Matrix& transform, ImageConversionResult& result)
{
    // A survey attaches nothing to the page and tells the account nothing.
    if (m_requests) {
        return Survey(uri, transform);
    }
    const bool predicting = Predicting();
    // HasConverters stands first because it must run even when predicting: Predicting can answer
    // true without building anything, and the plan and tag used below would still be empty.
    if (!HasConverters() && !predicting) {
        return false;
    }
    ImageRecord record;
    record.source = uri.c_str();
    ComPtr<IUnknown> found;
    ComPtr<IPartImage> image;
    CComBSTR partName;
    if (FAILED(m_page->GetPagePart(uri.c_str(), found.put())) || !found || FAILED(found.As(&image)) ||
        FAILED(image->GetUri(&partName))) {
        record.reason = ImageReason::PartMissing;
        Tell(record, transform);
        return false;
    }
    // A BSTR may be null, and a wstring must not be constructed from a null pointer.
    const std::wstring name(partName.m_str == nullptr ? L"" : partName.m_str);
    record.part = name.c_str();

    ImageCacheKey key;
    const bool keyed = m_cache != nullptr && MakeCacheKey(name, transform, m_converterTag, key);
    const ImageConversionResult* cached = keyed ? m_cache->Find(key) : nullptr;
    // A prediction reads the image again for its facts, so the account sees a cache hit with
    // them; a conversion does not.
    if (cached != nullptr && !predicting && cached->keptSource) {
        // This case has to come before the general hit: an entry that kept its source has no part,
        // and the block below would report it as StoreFailed.
        record.reason = ImageReason::NotSmaller;
        record.factsKnown = true;
        record.container = cached->sourceContainer;
        record.facts = cached->source;
        record.bytes = cached->sourceBytes;
        Tell(record, transform);
        return false;
    }
    if (cached != nullptr && !predicting) {
        // The page must carry the part its markup will point at; when it cannot, the brush
        // keeps its own image.
        if (!cached->part || FAILED(m_page->SetPagePart(cached->part.Get()))) {
            // A placeholder inserted by Predict has no part either, so it ends here and never
            // gives the brush an empty name.
            record.reason = ImageReason::StoreFailed;
            Tell(record, transform);
            return false;
        }
        result = *cached;
        record.action = ImageAction::Cached;
        record.factsKnown = true;
        record.container = cached->sourceContainer;
        record.facts = cached->source;
        record.bytes = cached->sourceBytes;
        record.newPart = cached->newUri.c_str();
        record.newWidth = cached->newWidth;
        record.newHeight = cached->newHeight;
        record.newBytes = cached->newBytes;
        record.scaleX = cached->scaleX;
        record.scaleY = cached->scaleY;
        Tell(record, transform);
        return true;
    }

    ChainOutcome ahead;
    if (!predicting && keyed && m_ahead != nullptr && m_ahead->Take(key, ahead)) {
        // The source stream is not opened on this path, so its size comes from the outcome. Finish
        // needs it in the record to compare the sizes.
        record.bytes = ahead.sourceBytes;
        const bool converted = Finish(ahead, result, record);
        if (converted) {
            m_cache->Insert(key, result);
        }
        Tell(record, transform);
        return converted;
    }
    ComPtr<IPrintReadStream> source;
    if (FAILED(image->GetStream(source.put())) || !source) {
        record.reason = ImageReason::Unreadable;
        Tell(record, transform);
        return false;
    }
    // A failing copy raises HresultError, which fails the event and leaves the page unconverted.
    ComPtr<IStream> current = ToDecoderStream(source.Get());
    if (!current) {
        record.reason = ImageReason::Unreadable;
        Tell(record, transform);
        return false;
    }
    STATSTG stat{};
    record.bytes = SUCCEEDED(current->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
    if (predicting) {
        Predict(current.Get(), transform, keyed ? &key : nullptr, record);
        Tell(record, transform);
        return false;
    }
    const bool converted = Run(current.Get(), transform, result, record);
    // Run answers false for a kept source but still fills the result, so keptSource is tested as
    // well; otherwise the next visit would encode the image again.
    if ((converted || result.keptSource) && keyed) {
        m_cache->Insert(key, result);
    }
    // Cleared only after the insert above, which still needs the kept-source entry. The caller
    // gets an empty result with this false answer.
    if (!converted) {
        result = ImageConversionResult{};
    }
    Tell(record, transform);
    return converted;
}

// Reports the image with the caller's reason, without touching the converters or the cache. Size
// and facts are added as far as the part can be read; failing to read them does not change the
// reason.
void ImageConversionContext::Pass(const std::wstring& uri, ImageReason reason)
{
    if (m_account == nullptr || m_page == nullptr) {
        return;
    }
    ImageRecord record;
    record.source = uri.c_str();
    record.reason = reason;
    ComPtr<IUnknown> found;
    ComPtr<IPartImage> image;
    CComBSTR partName;
    ComPtr<IPrintReadStream> source;
    if (FAILED(m_page->GetPagePart(uri.c_str(), found.put())) || !found || FAILED(found.As(&image)) ||
        FAILED(image->GetUri(&partName))) {
        m_account->ImageVisited(&record);
        return;
    }
    record.part = partName.m_str;
    if (SUCCEEDED(image->GetStream(source.put())) && source) {
        if (ComPtr<IStream> bytes = ToDecoderStream(source.Get())) {
            STATSTG stat{};
            record.bytes = SUCCEEDED(bytes->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
            ReadFacts(bytes.Get(), record);
        }
    }
    m_account->ImageVisited(&record);
}

// The record is written only after the decoder has opened the image, so on failure factsKnown
// stays as it was.
bool ImageConversionContext::ReadFacts(IStream* image, ImageRecord& record)
{
    SourceImage decoded;
    if (!EnsureImagingFactory(m_imaging) || FAILED(decoded.Open(m_imaging.Get(), image))) {
        return false;
    }
    record.factsKnown = true;
    record.container = decoded.container;
    record.facts = decoded.Facts();
    return true;
}

// True means a conversion would be expected to replace the image or hit the cache. The record gets
// the forecast size and factors, but no part is made.
bool ImageConversionContext::Predict(IStream* image, const Matrix& transform, const ImageCacheKey* key,
                                     ImageRecord& record)
{
    if (!ReadFacts(image, record)) {
        // With no converter planned the image would stay as it is even if it decoded, so
        // NoConverter is the reason given, not the decoding failure.
        record.reason = m_plan.Any() ? ImageReason::Unreadable : ImageReason::NoConverter;
        return false;
    }
    LinearPart linear;
    if (!ReadLinearPart(transform, linear)) {
        record.reason = m_plan.Any() ? ImageReason::Transform : ImageReason::NoConverter;
        return false;
    }
    const ImageDecision decision = DecideImage(m_plan, record.facts, linear);
    record.reason = decision.reason;
    if (decision.action == ImageAction::Unchanged) {
        return false;
    }
    if (m_plan.keepSmaller && decision.action == ImageAction::Reduced) {
        // The encoded size decides, and a forecast encodes nothing: say so rather than
        // promise a reduction that may be dropped.
        record.reason = ImageReason::MayKeepSource;
    }
    record.newWidth = decision.width;
    record.newHeight = decision.height;
    // The casts keep the fraction: 1200 new pixels over 2400 old ones give 0.5, where integer
    // division would give 0.
    record.scaleX = static_cast<float>(decision.width) / static_cast<float>(record.facts.width);
    record.scaleY = static_cast<float>(decision.height) / static_cast<float>(record.facts.height);
    // What a conversion would have cached, so a later visit is predicted as the hit it would be.
    if (key != nullptr && m_cache != nullptr) {
        // Looked up only after the decision to convert, so an image that would stay unchanged is
        // not reported as a hit.
        if (m_cache->Find(*key) != nullptr) {
            record.action = ImageAction::Cached;
            return true;
        }
        ImageConversionResult placeholder;
        placeholder.scaleX = record.scaleX;
        placeholder.scaleY = record.scaleY;
        placeholder.newWidth = decision.width;
        placeholder.newHeight = decision.height;
        m_cache->Insert(*key, placeholder);
    }
    record.action = decision.action;
    return true;
}

// Converts on the calling thread. An outcome made ahead enters at Finish as well, so both are
// judged and stored by the same rules.
bool ImageConversionContext::Run(IStream* image, const Matrix& transform, ImageConversionResult& result,
                                 ImageRecord& record)
{
    ChainOutcome outcome;
    RunConverterChain(m_converters, m_consumer, m_page, m_settings, ComPtr<IStream>(image), transform, outcome);
    return Finish(outcome, result, record);
}

bool ImageConversionContext::Finish(ChainOutcome& outcome, ImageConversionResult& result, ImageRecord& record)
{
    // The steps as the conversion rules name them: the reducer runs first when planned.
    StepDecision steps[2];
    // Step 0 is the reducer only when the plan has a reduction resolution. With reduceDpi 300,
    // step 0 goes to reduce and step 1 to smooth; with reduceDpi 0, step 0 goes to smooth and
    // reduce stays null. The steps array limits the chain to two steps.
    const StepDecision* reduce = nullptr;
    const StepDecision* smooth = nullptr;
    for (std::size_t i = 0; i < outcome.steps; ++i) {
        const ConvertedImage& converted = outcome.converted[i];
        const bool acts = outcome.stepActed[i];
        // The first step that decoded the image supplies the facts; those of a later step may
        // describe an already reduced image and must not replace the source's.
        if (converted.factsKnown && !record.factsKnown) {
            record.factsKnown = true;
            record.container = converted.containerFormat;
            record.facts = converted.facts;
        }
        steps[i] = {acts, acts ? ImageReason::None : converted.reason, converted.newWidth, converted.newHeight};
        (i == 0 && m_plan.reduceDpi != 0 ? reduce : smooth) = &steps[i];
    }
    // Tested after the loop, so facts read before the failure still reach the account.
    if (outcome.unreadable) {
        record.reason = ImageReason::Unreadable;
        return false;
    }
    const bool acted = outcome.acted;
    const float scaleX = outcome.scaleX;
    const float scaleY = outcome.scaleY;
    const GUID containerFormat = outcome.containerFormat;
    // Takes the stream out of the outcome, which therefore cannot be finished a second time.
    ComPtr<IStream> current = std::move(outcome.image);
    const ImageDecision decision = CombineSteps(reduce, smooth, record.facts);
    record.reason = decision.reason;
    if (!acted) {
        return false;
    }
    // Only a combined action of Reduced is measured against the source; an image with another
    // action is stored whatever its size.
    if (m_plan.keepSmaller && decision.action == ImageAction::Reduced && !Smaller(current.Get(), record.bytes)) {
        record.reason = ImageReason::NotSmaller;
        ImageConversionResult kept;
        kept.keptSource = true;
        kept.sourceContainer = record.container;
        kept.source = record.facts;
        kept.sourceBytes = record.bytes;
        result = std::move(kept);
        return false;
    }
    // Filled as a local, so a failing store leaves the caller's result untouched.
    ImageConversionResult stored;
    if (!StoreImagePart(current.Get(), containerFormat, stored)) {
        record.reason = ImageReason::StoreFailed;
        return false;
    }
    STATSTG stat{};
    stored.newBytes = SUCCEEDED(current->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
    stored.scaleX = scaleX;
    stored.scaleY = scaleY;
    stored.newWidth = decision.width;
    stored.newHeight = decision.height;
    stored.sourceContainer = record.container;
    stored.source = record.facts;
    stored.sourceBytes = record.bytes;
    result = std::move(stored);
    record.action = decision.action;
    // Read from result because stored has just been moved from and its name can no longer be
    // relied on.
    record.newPart = result.newUri.c_str();
    record.newWidth = result.newWidth;
    record.newHeight = result.newHeight;
    record.newBytes = result.newBytes;
    record.scaleX = scaleX;
    record.scaleY = scaleY;
    return true;
}

// The steps run in a fixed order: create the part, write and close its stream, set the content
// type, attach it to the page. Attaching last means a failed copy never puts a partly written
// image on the page.
bool ImageConversionContext::StoreImagePart(IStream* image, const GUID& containerFormat, ImageConversionResult& result)
{
    const ContainerFormatInfo* format = FindContainerFormat(containerFormat);
    // The extension and the content type both come from the format's entry, so a container without
    // one cannot be stored.
    if (format == nullptr || m_consumer == nullptr) {
        return false;
    }
    // A fresh GUID in each name keeps new parts from colliding with each other or with the
    // document's own.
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
    // Assigned only once the page holds the part, so a name in the result refers to an attached
    // part.
    result.newUri = name;
    result.part = std::move(base);
    return true;
}

}  // namespace quilvane
