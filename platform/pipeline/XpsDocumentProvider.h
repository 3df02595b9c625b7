// The document provider over an input package, and the job state it shares with the
// consumer (which pages are in hand, the package's XPS flavour).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Documents.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

QV_DECLARE_INTERFACE_ID(IQvPipelineObject, 0x51a1f0e0, 0x7c3e, 0x4b10, 0x9a, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

namespace qv::pipeline {

struct JobState {
    std::shared_ptr<const ZipPackage> package;
    std::string xpsNamespace;  // of the package's relationship types
    std::mutex lock;
    // Fixed pages handed out and not yet sent, oldest first. A filter may pull pages ahead of
    // the one it works on; the oldest is the page in hand, which a new page stands in for.
    std::deque<ComPtr<IUnknown>> pagesInHand;

    void HandOut(IUnknown* page)
    {
        std::lock_guard guard(lock);
        pagesInHand.emplace_back(page);
    }
    void PageSent()
    {
        std::lock_guard guard(lock);
        if (!pagesInHand.empty()) {
            pagesInHand.pop_front();
        }
    }
    ComPtr<IUnknown> PageInHand()
    {
        std::lock_guard guard(lock);
        return pagesInHand.empty() ? ComPtr<IUnknown>() : pagesInHand.front();
    }
};

// What the host asks providers and consumers of this layer.
struct IQvPipelineObject : IUnknown {
    virtual std::string LastError() = 0;
    virtual std::shared_ptr<JobState> Job() = 0;
    // Only a provider edits tickets.
    virtual HRESULT EditTickets(TicketEditor) { return E_NOTIMPL; }
    // Only a consumer has an output to finish.
    virtual Status Finish(OutputDisposition) { return {E_NOTIMPL, "not a document consumer"}; }

protected:
    ~IQvPipelineObject() = default;
};

}  // namespace qv::pipeline

// The interface is this layer's own type; the identifier declared above names it.
template <>
struct QvInterfaceId<qv::pipeline::IQvPipelineObject> {
    static constexpr const IID& value = IID_IQvPipelineObject;
};

namespace qv::pipeline {

// Records a failure reason under a lock, for LastErrorText.
class ErrorNote {
public:
    HRESULT Set(HRESULT hr, std::string text)
    {
        std::lock_guard lock(m_lock);
        m_text = std::move(text);
        return hr;
    }
    std::string Get()
    {
        std::lock_guard lock(m_lock);
        return m_text;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

}  // namespace qv::pipeline
