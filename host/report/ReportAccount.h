// The report's pages, taken from the filter's own account as it runs: the settings it read
// for each page, what it decided for every image it visited, the new parts it made and the
// page it sent. convert asks for what happened; inspect asks the filter to predict.
#pragma once

#include <nlohmann/json.hpp>

#include "RenderFilter/ConversionAccount.h"
#include "qv/comobject.h"

namespace quilvane::host {

// Counters of a job, summed as the pages are told.
struct JobCounts {
    unsigned pages = 0;
    unsigned pagesConverted = 0;
    unsigned images = 0;
    unsigned imagesConverted = 0;
    unsigned cacheHits = 0;
};

enum class AccountMode { WhatHappened, Prediction };

class ReportAccount final : public QvComObject<ReportAccount, IConversionAccount> {
public:
    explicit ReportAccount(AccountMode mode) : m_mode(mode) {}

    BOOL STDMETHODCALLTYPE PredictOnly() override { return m_mode == AccountMode::Prediction ? TRUE : FALSE; }
    HRESULT STDMETHODCALLTYPE ImageVisited(const ImageRecord* image) override;
    HRESULT STDMETHODCALLTYPE PageDone(const PageRecord* page) override;

    // Read once the job has ended (the pipeline thread writes them).
    const nlohmann::json& Pages() const noexcept { return m_pages; }
    const JobCounts& Counts() const noexcept { return m_counts; }

private:
    ~ReportAccount() = default;

    AccountMode m_mode;
    nlohmann::json m_images = nlohmann::json::array();  // of the page in hand
    nlohmann::json m_pages = nlohmann::json::array();
    JobCounts m_counts;
};

}  // namespace quilvane::host
