/*
 * Turns the records of a conversion into report JSON and counters. ImageVisited appends an entry
 * for each image to m_images, and PageDone closes the page: it takes the entries gathered since
 * the last page, corrects them if the page was passed, and adds to the counters. The images of a
 * page must therefore be reported before its PageDone. Both methods turn exceptions into an
 * HRESULT.
 */
#include "report/ReportAccount.h"

#include "common/ImageNames.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

namespace {

nlohmann::json Text(const wchar_t* text)
{
    return text != nullptr ? nlohmann::json(ToUtf8(text)) : nlohmann::json(nullptr);
}

nlohmann::json Pair(double x, double y) { return nlohmann::json::array({x, y}); }

// An empty text means no reason and becomes null. The pointer itself is dereferenced, so it must
// not be null.
nlohmann::json Reason(const char* text) { return *text != '\0' ? nlohmann::json(text) : nlohmann::json(nullptr); }

nlohmann::json Converters(const ConverterPlan& plan)
{
    nlohmann::json list = nlohmann::json::array();
    if (plan.reduceDpi != 0) list.push_back({{"kind", "reduce"}, {"target_dpi", plan.reduceDpi}});
    if (plan.smoothDpi != 0) list.push_back({{"kind", "smooth"}, {"target_dpi", plan.smoothDpi}});
    return list;
}

// A "cached" image counts as acted on too, so the counting in PageDone has to exclude it
// separately. The entry must already hold "action", because a const lookup adds no key.
bool Acted(const nlohmann::json& image) { return image["action"] != "unchanged"; }

}  // namespace

HRESULT STDMETHODCALLTYPE ReportAccount::ImageVisited(const ImageRecord* image)
{
    if (image == nullptr) {
        return E_POINTER;
    }
    try {
        nlohmann::json entry = {{"part", Text(image->part != nullptr ? image->part : image->source)},
                                {"container", image->factsKnown ? ContainerName(image->container) : "other"},
                                {"pixel_format", image->factsKnown
                                                     ? nlohmann::json(PixelFormatName(image->facts.pixelFormat))
                                                     : nlohmann::json(nullptr)},
                                {"width", image->facts.width},
                                {"height", image->facts.height},
                                {"dpi", Pair(image->facts.dpiX, image->facts.dpiY)},
                                {"effective_dpi", image->effectiveKnown ? Pair(image->effectiveX, image->effectiveY)
                                                                        : nlohmann::json(nullptr)},
                                {"bytes", image->bytes},
                                {"action", ActionText(image->action)},
                                {"reason", Reason(ReasonText(image->reason))}};
        if (image->action != ImageAction::Unchanged) {
            // The part name and byte count are given only when the record names a new part; the
            // new size and scale are given for every changed image.
            if (image->newPart != nullptr) {
                entry["new_part"] = ToUtf8(image->newPart);
                entry["new_bytes"] = image->newBytes;
            }
            entry["new_width"] = image->newWidth;
            entry["new_height"] = image->newHeight;
            entry["scale"] = Pair(image->scaleX, image->scaleY);
        }
        // Added as the last step, so an exception while the entry is built leaves m_images as it
        // was.
        m_images.push_back(std::move(entry));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE ReportAccount::PageDone(const PageRecord* page)
{
    if (page == nullptr) {
        return E_POINTER;
    }
    try {
        const bool converted = page->reason == PageReason::None;
        // The page is not in m_pages yet, so the size plus one is its number, starting at 1.
        nlohmann::json entry = {{"index", m_pages.size() + 1},
                                {"source", Text(page->source)},
                                {"sent", Text(page->sent)},
                                {"action", converted ? "converted" : "passed"},
                                {"reason", Reason(PageReasonText(page->reason))},
                                {"tag", ToUtf8(page->plan.Tag().c_str())},
                                {"converters", Converters(page->plan)}};
        entry["settings"] = page->settingsRead
                                ? nlohmann::json{{"JobResConversion", Text(page->jobResConversion)},
                                                 {"JobBitmapSmoothing", Text(page->jobBitmapSmoothing)},
                                                 {"PageOutputQuality", Text(page->pageOutputQuality)},
                                                 {"JobPrintPageMode", Text(page->jobPrintPageMode)},
                                                 {"PageResolution", page->pageResolution},
                                                 {"JobExtendedImageFormats", Text(page->jobExtendedImageFormats)},
                                                 {"JobKeepSmallerImage", Text(page->jobKeepSmallerImage)},
                                                 {"pdl", Text(page->pdl)}}
                                : nlohmann::json(nullptr);
        for (nlohmann::json& image : m_images) {
            // A page sent as it came carries none of what its images became.
            if (!converted && Acted(image)) {
                image["action"] = "unchanged";
                image["reason"] = "page passed";
                for (const char* key : {"new_part", "new_bytes", "new_width", "new_height", "scale"}) {
                    // Erasing an absent key does nothing, which matters for a changed image that
                    // had no new part.
                    image.erase(key);
                }
            }
            // Counted after the correction above. A page with a reduced, a cached and an unchanged
            // image adds 3 images, 1 conversion and 1 cache hit when converted, but 3, 0 and 0
            // when passed.
            ++m_counts.images;
            m_counts.cacheHits += image["action"] == "cached" ? 1 : 0;
            m_counts.imagesConverted += Acted(image) && image["action"] != "cached" ? 1 : 0;
        }
        entry["images"] = std::move(m_images);
        // The move leaves a null value behind; a new array makes a following page without images
        // report an empty list instead of null.
        m_images = nlohmann::json::array();
        ++m_counts.pages;
        m_counts.pagesConverted += converted ? 1 : 0;
        m_pages.push_back(std::move(entry));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace quilvane::host
