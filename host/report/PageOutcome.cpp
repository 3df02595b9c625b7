/*
 * Builds the page and image part of a conversion report as JSON. PlanConverters turns a ticket
 * into target resolutions, and SurveyPackage reads a package into a list of surveyed pages. Both
 * feed one of two describers: PredictPages applies the rules of Predict to the source pages alone,
 * while DescribePages compares them with the pages sent and uses Predict to name the action or the
 * reason. Both describers add to the JobCounts they are given without clearing it.
 */
#include "report/PageOutcome.h"

#include <regex>
#include <set>

#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "qv/combase.h"
#include "qv/comptr.h"
#include "qv/pipelinehost.h"

namespace quilvane::host {

namespace {

// Compares the names that PixelFormatName gives, so a changed spelling there would turn the image
// down here.
bool AcceptedFormat(const std::string& format)
{
    return format == "8bppGray" || format == "24bppBGR" || format == "24bppRGB";
}

struct Prediction {
    std::string action = "unchanged";
    std::string reason;
    unsigned width = 0;
    unsigned height = 0;
};

// The converters' decision rules, applied to what the survey learnt of the image.
Prediction Predict(const SurveyedImage& image, const ConverterPlan& plan)
{
    Prediction result;
    if (!plan.Any()) {
        result.reason = "no converter";
        return result;
    }
    // Goes before the container test: an image that fails to decode also has container "other",
    // and would otherwise be reported as unsupported instead of with its own problem.
    if (!image.problem.empty()) {
        result.reason = image.problem;
        return result;
    }
    if (image.container == "other") {
        result.reason = "container not supported";
        return result;
    }
    if (!AcceptedFormat(image.pixelFormat)) {
        result.reason = "pixel format not 8-bit grey or 24-bit colour";
        return result;
    }
    double ex = 0.0;
    double ey = 0.0;
    if (!EffectiveDpi(image, ex, ey)) {
        result.reason = "transform not axis-aligned or a quarter turn, or no usable resolution";
        return result;
    }
    unsigned width = image.width;
    unsigned height = image.height;
    bool reduced = false;
    std::string reason;
    // Reduction is decided first, and smoothing judges its result. With both targets at 300, a
    // 1200 by 1200 image at an effective 600 dpi that ReducedSize brings to 600 by 600 has ex and
    // ey halved to 300. That is within the smoothing limit, so the size doubles to 1200 again and
    // the action is "reduced+smoothed".
    if (plan.reduceDpi != 0) {
        UINT tw = 0;
        UINT th = 0;
        const LinearPart linear{image.m11, image.m12, image.m21, image.m22};
        if (ReducedSize(plan.reduceDpi, image.dpiX, image.dpiY, linear, width, height, tw, th) &&
            (tw < width || th < height)) {
            ex *= static_cast<double>(tw) / width;
            ey *= static_cast<double>(th) / height;
            width = tw;
            height = th;
            reduced = true;
        } else {
            reason = "image is not above the target resolution";
        }
    }
    bool smoothed = false;
    if (plan.smoothDpi != 0) {
        if (ex <= plan.smoothDpi && ey <= plan.smoothDpi) {
            width *= 2;
            height *= 2;
            smoothed = true;
        } else if (!reduced) {
            // An empty reason here means that the plan has no reducer, since a reducer that
            // declined has already left its text.
            reason = reason.empty() ? "image is above the smoothing limit"
                                    : "image is neither above the target nor within the smoothing limit";
        }
    }
    result.width = width;
    result.height = height;
    result.action = reduced && smoothed ? "reduced+smoothed" : reduced ? "reduced" : smoothed ? "smoothed" : "unchanged";
    // A reducer that declined leaves a reason even if smoothing then acts, so the text is dropped
    // whenever either step changed the image.
    result.reason = reduced || smoothed ? "" : reason;
    return result;
}

nlohmann::json Pair(double x, double y) { return nlohmann::json::array({x, y}); }

nlohmann::json DescribeImage(const SurveyedImage& image)
{
    nlohmann::json entry = {{"part", image.part.empty() ? image.source : image.part},
                            {"container", image.container.empty() ? "other" : image.container},
                            {"pixel_format", image.pixelFormat.empty() ? nlohmann::json(nullptr)
                                                                       : nlohmann::json(image.pixelFormat)},
                            {"width", image.width},
                            {"height", image.height},
                            {"dpi", Pair(image.dpiX, image.dpiY)},
                            {"bytes", image.bytes}};
    double ex = 0.0;
    double ey = 0.0;
    entry["effective_dpi"] = EffectiveDpi(image, ex, ey) ? Pair(ex, ey) : nlohmann::json(nullptr);
    return entry;
}

nlohmann::json DescribePageHead(const SurveyedPage& source, std::size_t index, const ConverterPlan& plan)
{
    return {{"index", index + 1}, {"source", source.name}, {"tag", plan.Tag()}, {"converters", plan.Converters()}};
}

// The first cause that holds is reported. PredictPages calls this only when one of the first three
// does, so "declined" can come only from DescribePages.
std::string PassReason(const SurveyedPage& source, const ConverterPlan& plan)
{
    if (source.name.find("/BlankPage_") != std::string::npos) return "blank page";
    if (!plan.Any()) return "no converter";
    if (!source.parsed) return "parse failed";
    return "declined";
}

}  // namespace

// A plan of 300 and 150 gives "_HIGHSPEED300_SMOOTHING150"; a plan without converters gives an
// empty string.
std::string ConverterPlan::Tag() const
{
    std::string tag;
    if (reduceDpi != 0) tag += "_HIGHSPEED" + std::to_string(reduceDpi);
    if (smoothDpi != 0) tag += "_SMOOTHING" + std::to_string(smoothDpi);
    return tag;
}

nlohmann::json ConverterPlan::Converters() const
{
    nlohmann::json list = nlohmann::json::array();
    if (reduceDpi != 0) list.push_back({{"kind", "reduce"}, {"target_dpi", reduceDpi}});
    if (smoothDpi != 0) list.push_back({{"kind", "smooth"}, {"target_dpi", smoothDpi}});
    return list;
}

ConverterPlan PlanConverters(const std::string& ticket, const std::string& pdl)
{
    std::string resConversion = "OFF", smoothing = "OFF", quality = "Standard", pageMode = "OFF", resolution;
    // A feature element and the first option inside it, with any namespace prefix.
    static const std::regex kFeature(
        R"re(<(?:\w+:)?Feature\s+name\s*=\s*"(?:[^":]*:)?(\w+)"[^>]*>\s*<(?:\w+:)?Option\s+name\s*=\s*"(?:[^":]*:)?(\w+)")re");
    // The last feature of a given name wins, and one that is not found keeps its default from
    // above. A feature "ns:JobResConversion" with the option "ns:ON" yields JobResConversion and
    // ON. Only white space may stand between the two tags, or the feature is not matched.
    for (auto match = std::sregex_iterator(ticket.begin(), ticket.end(), kFeature); match != std::sregex_iterator();
         ++match) {
        const std::string name = (*match)[1];
        const std::string option = (*match)[2];
        if (name == "JobResConversion") resConversion = option;
        if (name == "JobBitmapSmoothing") smoothing = option;
        if (name == "PageOutputQuality") quality = option;
        if (name == "JobPrintPageMode") pageMode = option;
        if (name == "PageResolution") resolution = option;
    }
    ConverterPlan plan;
    if (resConversion == "ON") {
        // The page mode lowers the target only for Standard quality, to 200 instead of 300. A
        // quality other than these two gets 300 whatever the page mode.
        if (quality == "HighQuality") {
            plan.reduceDpi = 600;
        } else if (quality == "Standard") {
            plan.reduceDpi = pageMode == "ON" ? 200 : 300;
        } else {
            plan.reduceDpi = 300;
        }
    }
    if (smoothing == "ON" && pdl != "PCL") {
        // A resolution that is absent or not listed counts as 600. The limit is a quarter of the
        // page resolution: 75 for DPI300, 150 for 600 and 300 for DPI1200.
        const unsigned page = resolution == "DPI300" ? 300 : resolution == "DPI1200" ? 1200 : 600;
        plan.smoothDpi = page / 4;
    }
    return plan;
}

namespace {

// Pulls parts until the provider succeeds with a null part, which marks the end, and skips parts
// that are not fixed pages. Pages are appended, so those read before a failure stay in the vector
// although false is returned.
bool SurveyPages(const std::string& path, std::vector<SurveyedPage>& pages, std::string& problem)
{
    ComPtr<IXpsDocumentProvider> provider;
    const qv::pipeline::Status status =
        qv::pipeline::OpenXpsProvider(path, [](const std::string&) {}, provider.put());
    if (!status.ok()) {
        problem = status.message;
        return false;
    }
    for (;;) {
        ComPtr<IUnknown> part;
        const HRESULT hr = provider->GetXpsPart(part.put());
        if (FAILED(hr)) {
            problem = path + ": " + qv::pipeline::LastErrorText(provider.Get());
            return false;
        }
        if (!part) {
            return true;
        }
        ComPtr<IFixedPage> page;
        if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void()))) {
            pages.push_back(SurveyPage(page.Get()));
        }
    }
}

}  // namespace

bool SurveyPackage(const std::string& path, std::vector<SurveyedPage>& pages, std::string& problem)
{
    // The SAX reader and the imaging factory are COM classes of this thread.
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only a successful initialization is balanced. S_FALSE, for a thread already initialized,
    // counts as success and needs its own CoUninitialize.
    const auto uninitialize = [initialized] {
        if (SUCCEEDED(initialized)) CoUninitialize();
    };
    // The COM pointers live inside SurveyPages, so they are released before uninitialize() runs.
    const bool surveyed = SurveyPages(path, pages, problem);
    uninitialize();
    return surveyed;
}

nlohmann::json PredictPages(const std::vector<SurveyedPage>& sources, const ConverterPlan& plan, JobCounts& counts)
{
    nlohmann::json pages = nlohmann::json::array();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const SurveyedPage& source = sources[i];
        nlohmann::json page = DescribePageHead(source, i, plan);
        const bool blank = source.name.find("/BlankPage_") != std::string::npos;
        const bool converts = !blank && plan.Any() && source.parsed;
        page["action"] = converts ? "converted" : "passed";
        page["reason"] = converts ? nlohmann::json(nullptr) : nlohmann::json(PassReason(source, plan));
        nlohmann::json images = nlohmann::json::array();
        for (const SurveyedImage& image : source.images) {
            nlohmann::json entry = DescribeImage(image);
            const Prediction prediction = converts ? Predict(image, plan) : Prediction{"unchanged", "page passed", 0, 0};
            entry["action"] = prediction.action;
            entry["reason"] = prediction.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(prediction.reason);
            if (prediction.action != "unchanged") {
                entry["new_width"] = prediction.width;
                entry["new_height"] = prediction.height;
                entry["scale"] = Pair(static_cast<double>(prediction.width) / image.width,
                                      static_cast<double>(prediction.height) / image.height);
                // Each use counts by itself: an image drawn twice adds two conversions here, where
                // DescribePages counts the second as a cache hit if both name the same new part.
                ++counts.imagesConverted;
            }
            ++counts.images;
            images.push_back(std::move(entry));
        }
        page["images"] = std::move(images);
        counts.pagesConverted += converts ? 1 : 0;
        ++counts.pages;
        pages.push_back(std::move(page));
    }
    return pages;
}

nlohmann::json DescribePages(const std::vector<SurveyedPage>& sources, const std::vector<SurveyedPage>& sent,
                             const ConverterPlan& plan, JobCounts& counts)
{
    nlohmann::json pages = nlohmann::json::array();
    // Spans the whole job, not one page: a new part first seen on page 1 counts as converted there
    // and as "cached" when page 3 names it again.
    std::set<std::string> newParts;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const SurveyedPage& source = sources[i];
        const SurveyedPage* received = i < sent.size() ? &sent[i] : nullptr;
        nlohmann::json page = DescribePageHead(source, i, plan);
        page["sent"] = received != nullptr ? nlohmann::json(received->name) : nlohmann::json(nullptr);
        // A changed part name is the sign of conversion. A source page beyond the end of sent has
        // no partner and is reported as passed, with "sent" null.
        const bool converted = received != nullptr && received->name != source.name;
        page["action"] = converted ? "converted" : "passed";
        page["reason"] = converted ? nlohmann::json(nullptr) : nlohmann::json(PassReason(source, plan));
        // The rewritten page keeps every brush in order; only the image a brush names changes.
        const bool paired = converted && received->images.size() == source.images.size();
        nlohmann::json images = nlohmann::json::array();
        for (std::size_t j = 0; j < source.images.size(); ++j) {
            const SurveyedImage& image = source.images[j];
            nlohmann::json entry = DescribeImage(image);
            // With unequal image counts the indexes no longer match, so no image is paired and all
            // of them are reported as unchanged.
            const SurveyedImage* out = paired ? &received->images[j] : nullptr;
            if (out != nullptr && !out->part.empty() && out->part != image.part) {
                const bool hit = !newParts.insert(out->part).second;
                std::string action = hit ? "cached" : Predict(image, plan).action;
                if (action == "unchanged") {
                    // The module acted where the rules here did not foresee it; say what the sizes show.
                    action = out->width < image.width || out->height < image.height ? "reduced" : "smoothed";
                }
                entry["action"] = action;
                entry["reason"] = nullptr;
                entry["new_part"] = out->part;
                entry["new_width"] = out->width;
                entry["new_height"] = out->height;
                entry["new_bytes"] = out->bytes;
                // A source image that could not be decoded has size 0, and dividing by it would
                // give no finite number.
                entry["scale"] = Pair(image.width == 0 ? 0.0 : static_cast<double>(out->width) / image.width,
                                      image.height == 0 ? 0.0 : static_cast<double>(out->height) / image.height);
                counts.cacheHits += hit ? 1 : 0;
                counts.imagesConverted += hit ? 0 : 1;
            } else {
                entry["action"] = "unchanged";
                std::string reason = converted ? Predict(image, plan).reason : "page passed";
                // Predict gives no reason when it expected a change, so an image that kept its
                // part against the prediction gets this text.
                entry["reason"] = reason.empty() ? "the converter declined" : reason;
            }
            ++counts.images;
            images.push_back(std::move(entry));
        }
        page["images"] = std::move(images);
        counts.pagesConverted += converted ? 1 : 0;
        ++counts.pages;
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace quilvane::host
