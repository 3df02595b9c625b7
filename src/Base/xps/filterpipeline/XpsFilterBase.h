// The base of every filter object: the pipeline's filter interface, the objects handed over
// at initialisation, and the frame an operation runs in.
#pragma once

#include <memory>

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/filterpipeline.h"
#include "qv/xpsparts.h"
#include "utility/DriverPropertyAccessor.h"
#include "xps/filterpipeline/RunState.h"

namespace quilvane {

class XpsFilterBase : public QvComObject<XpsFilterBase, IPrintPipelineFilter> {
public:
    XpsFilterBase();
    XpsFilterBase(const XpsFilterBase&) = delete;
    XpsFilterBase& operator=(const XpsFilterBase&) = delete;

    STDMETHOD(InitializeFilter)
    (IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
     IPrintPipelineManagerControl* pIPipelineControl) override;
    STDMETHOD(ShutdownOperation)() override;
    STDMETHOD(StartOperation)() override;

protected:
    ~XpsFilterBase() override;

    // What an operation does, what always follows it, and what a stop request adds.
    virtual void DoOperation() = 0;
    virtual void EndOperation() = 0;
    virtual void OnShutdown() = 0;

    // Fill the reference with the pipeline's document provider or consumer. An object that
    // does not answer the expected interface leaves the reference empty and asks the
    // pipeline to shut down (with S_OK as the reason).
    void GetReader(IXpsDocumentProvider** ppReader);
    void GetWriter(IXpsDocumentConsumer** ppWriter);

    void RequestPipelineShutdown(HRESULT hrReason);
    void NotifyFilterFinished();

    IPrintPipelinePropertyBag* PropertyBag() const noexcept { return m_pPropertyBag.Get(); }
    const DriverPropertyAccessor* DriverProperties() const noexcept { return m_pDriverProperties.get(); }
    bool IsRunning() const noexcept { return m_pRunState->IsRunning(); }

private:
    void RequestReader(void** ppReader);
    void RequestWriter(void** ppWriter);

    ComPtr<IInterFilterCommunicator> m_pCommunicator;
    ComPtr<IPrintPipelinePropertyBag> m_pPropertyBag;
    ComPtr<IPrintPipelineManagerControl> m_pManagerControl;
    RunState* m_pRunState;
    std::unique_ptr<DriverPropertyAccessor> m_pDriverProperties;
};

}  // namespace quilvane
