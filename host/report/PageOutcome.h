// What the filter did, or would do, to every page and image of a job, in the report's shape:
// the converters the job's settings choose, the decision each converter takes on an image,
// and the outcome read from the pages the consumer received.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "report/PageSurvey.h"

namespace quilvane::host {

// The converters a job runs, by target resolution (0: not run).
struct ConverterPlan {
    unsigned reduceDpi = 0;
    unsigned smoothDpi = 0;
    bool Any() const noexcept { return reduceDpi != 0 || smoothDpi != 0; }
    std::string Tag() const;
    nlohmann::json Converters() const;
};

// The plan of the per-user ticket (with the `--set` features applied) and the device's
// language, by the filter's own rules ("JobResConversion", "JobBitmapSmoothing" not on a PCL
// device, "PageOutputQuality", "JobPrintPageMode", "PageResolution").
// FIXME: tickets inside the job that set these features are not read; `--set` reaches them too.
ConverterPlan PlanConverters(const std::string& ticket, const std::string& pdl);

// Surveys every page of a package in order; false with a reason when it cannot be read.
bool SurveyPackage(const std::string& path, std::vector<SurveyedPage>& pages, std::string& problem);

// Counters of a job, summed while the pages are described.
struct JobCounts {
    unsigned pages = 0;
    unsigned pagesConverted = 0;
    unsigned images = 0;
    unsigned imagesConverted = 0;
    unsigned cacheHits = 0;
};

// What convert would do: one report page per source page, with predicted actions and no new parts.
nlohmann::json PredictPages(const std::vector<SurveyedPage>& sources, const ConverterPlan& plan, JobCounts& counts);

// What convert did: source pages paired in order with the pages the consumer received.
nlohmann::json DescribePages(const std::vector<SurveyedPage>& sources, const std::vector<SurveyedPage>& sent,
                             const ConverterPlan& plan, JobCounts& counts);

}  // namespace quilvane::host
