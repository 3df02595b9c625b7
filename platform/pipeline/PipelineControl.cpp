// The inter-filter communicator (which reader and writer a filter is connected to) and the
// manager control (what the filter tells the pipeline manager), plus the job limits.
#include <mutex>

#include "qv/comobject.h"
#include "qv/msxml.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"
#include "qv/wincodec.h"

// Private to this layer: how the host reads what a filter told the manager control.
QV_DECLARE_INTERFACE_ID(IQvManagerControlState, 0x51a1f0e0, 0x7c3e, 0x4b10, 0x9a, 0x0e, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x03);

namespace qv::pipeline {
namespace {

// Both references are set at construction and never change, so the two request methods need no
// lock. Either may be null, for a filter with no neighbour on that side.
class InterFilterCommunicator final : public QvComObject<InterFilterCommunicator, IInterFilterCommunicator> {
public:
    InterFilterCommunicator(IUnknown* reader, IUnknown* writer) : m_reader(reader), m_writer(writer) {}

    STDMETHODIMP RequestReader(void** reader) override
    try {
        return Hand(m_reader, reader);
    }
    QV_CATCH_RETURN()
    STDMETHODIMP RequestWriter(void** writer) override
    try {
        return Hand(m_writer, writer);
    }
    QV_CATCH_RETURN()

private:
    // Asks for no particular interface: the filter receives the very pointer the creator passed
    // in, with a reference of its own to release. A missing neighbour gives E_NOINTERFACE and a
    // null out pointer.
    static HRESULT Hand(const ComPtr<IUnknown>& object, void** out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!object) {
            return E_NOINTERFACE;
        }
        return object.CopyTo(reinterpret_cast<IUnknown**>(out));
    }

    ComPtr<IUnknown> m_reader;
    ComPtr<IUnknown> m_writer;
};

}  // namespace
}  // namespace qv::pipeline

struct IQvManagerControlState : IUnknown {

    virtual qv::pipeline::ManagerControlState State() = 0;

protected:
    ~IQvManagerControlState() = default;
};

namespace qv::pipeline {
namespace {

// Only keeps a record. Neither call stops anything, so the host has to fetch the state through
// QueryManagerControl and act on it.
class PipelineManagerControl final
    : public QvComObject<PipelineManagerControl, IPrintPipelineManagerControl, IQvManagerControlState> {
public:
    STDMETHODIMP RequestShutdown(HRESULT reason, IImgErrorInfo*) override
    try {
        std::lock_guard lock(m_lock);
        // The count rises with every request but the reason sticks to the first: E_ABORT followed
        // by E_FAIL leaves a count of 2 and the reason E_ABORT.
        if (m_state.shutdownRequests++ == 0) {
            m_state.firstShutdownReason = reason;
        }
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP FilterFinished() override
    try {
        std::lock_guard lock(m_lock);
        m_state.filterFinished = true;
        return S_OK;
    }
    QV_CATCH_RETURN()
    ManagerControlState State() override
    {
        std::lock_guard lock(m_lock);
        return m_state;
    }

private:
    std::mutex m_lock;
    ManagerControlState m_state;
};

// Shared by the whole process. A Spool copies maxOutputBytes from here when it is created, so a
// later change does not reach spools that already exist.
std::mutex g_limitsLock;
Limits g_limits;

}  // namespace

HRESULT CreateInterFilterCommunicator(IUnknown* reader, IUnknown* writer, IInterFilterCommunicator** communicator)
try {
    if (communicator == nullptr) {
        return E_POINTER;
    }
    *communicator = QvTryMakeObject<InterFilterCommunicator>(reader, writer).Detach();
    return *communicator != nullptr ? S_OK : E_OUTOFMEMORY;
}
QV_CATCH_RETURN()

HRESULT CreatePipelineManagerControl(IPrintPipelineManagerControl** control)
try {
    if (control == nullptr) {
        return E_POINTER;
    }
    *control = QvTryMakeObject<PipelineManagerControl>().Detach();
    return *control != nullptr ? S_OK : E_OUTOFMEMORY;
}
QV_CATCH_RETURN()

ManagerControlState QueryManagerControl(IPrintPipelineManagerControl* control)
{
    ComPtr<IQvManagerControlState> state;
    // A control that does not implement the private interface fails the query, and the caller gets
    // a value-initialised state instead of an error.
    if (control == nullptr || FAILED(control->QueryInterface(IID_IQvManagerControlState, state.put_void()))) {
        return {};
    }
    return state->State();
}

Limits GetLimits()
{
    std::lock_guard lock(g_limitsLock);
    return g_limits;
}

HRESULT SetLimits(const Limits& limits)
try {
    // One zero rejects the whole set before anything is stored, so the previous limits stay in
    // force.
    if (limits.maxPartBytes == 0 || limits.maxInflatedBytes == 0 || limits.maxMarkupDepth == 0 ||
        limits.maxImagePixels == 0 || limits.maxOutputBytes == 0) {
        return E_INVALIDARG;
    }
    // Held to the end, so that two concurrent callers cannot leave g_limits from one and the XML
    // or imaging limits from the other.
    std::lock_guard lock(g_limitsLock);
    g_limits = limits;
    // One setting per limit: page markup goes through the SAX reader and images through the
    // imaging factory, so both follow what the pipeline was told.
    QvSetXmlDepthLimit(limits.maxMarkupDepth);
    QvImagingLimits imaging{};
    // Read first so that only maxPixels changes: the whole structure is passed back, and its other
    // fields would otherwise go in as zero.
    QvGetImagingLimits(&imaging);
    imaging.maxPixels = limits.maxImagePixels;
    QvSetImagingLimits(&imaging);
    return S_OK;
}
QV_CATCH_RETURN()

}  // namespace qv::pipeline
