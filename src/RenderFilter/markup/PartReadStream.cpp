/*
 * Presents an IPrintReadStream as the COM sequential stream a SAX reader pulls from.
 * MakePartReadStream hands the object out with its first reference; Read then makes as many source
 * reads as it takes to fill the caller's buffer and remembers the end, so that later calls deliver
 * nothing more. Writing is refused.
 */
#include "RenderFilter/markup/PartReadStream.h"

#include <atomic>

namespace quilvane {
namespace {

class PartReadStream final : public ISequentialStream {
public:
    explicit PartReadStream(IPrintReadStream* source) : m_source(source) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *ppvObject = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Kept in a local because the member is gone once the object deletes itself.
        const ULONG count = --m_refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead == nullptr) {
            return E_INVALIDARG;
        }
        *pcbRead = 0;
        while (!m_endReached && *pcbRead < cb) {
            ULONG read = 0;
            BOOL endOfFile = FALSE;
            const HRESULT hr =
                m_source->ReadBytes(static_cast<BYTE*>(pv) + *pcbRead, cb - *pcbRead, &read, &endOfFile);
            // The bytes of earlier passes stay counted in *pcbRead when a later one fails.
            if (FAILED(hr)) {
                return hr;
            }
            // Checked before the count is added: a total above cb would make cb - *pcbRead wrap
            // round to a huge length.
            if (read > cb - *pcbRead) {
                return E_UNEXPECTED;
            }
            *pcbRead += read;
            // A source that reports neither bytes nor its end would otherwise spin here.
            if (endOfFile || read == 0) {
                m_endReached = true;
            }
        }
        // With cb 100 and a source that ends after 60 bytes this gives 60 and S_FALSE; the next
        // call gives 0 and S_FALSE.
        return *pcbRead < cb ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

private:
    ~PartReadStream() = default;

    std::atomic<ULONG> m_refCount{1};
    bool m_endReached = false;
    ComPtr<IPrintReadStream> m_source;
};

}  // namespace

ComPtr<ISequentialStream> MakePartReadStream(IPrintReadStream* stream)
{
    ComPtr<ISequentialStream> result;
    result.Attach(new PartReadStream(stream));
    return result;
}

}  // namespace quilvane
