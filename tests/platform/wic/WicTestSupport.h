// Encoding and decoding through the imaging factory, for the codec tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "qv/comptr.h"
#include "qv/wincodec.h"

namespace wictest {

using Bytes = std::vector<BYTE>;

ComPtr<IWICImagingFactory> NewFactory();
ComPtr<IStream> StreamOver(const Bytes& bytes);
Bytes StreamBytes(IStream* stream);

struct Image {
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_WICPixelFormat24bppBGR;
    double dpiX = 96.0;
    double dpiY = 96.0;
    Bytes profile;  // empty: no colour context
    Bytes pixels;   // rows of width * bytes per pixel, no padding
};

UINT BytesPerPixel(REFGUID format);

// A smooth gradient with some detail, so lossy codecs stay close and bugs in row order or
// channel order show.
Image Pattern(UINT width, UINT height, REFGUID format);

struct EncodeOptions {
    float quality = -1.0f;  // unset
    int subsampling = -1;
    int tiffCompression = -1;
    UINT rowsPerWrite = 0;  // 0: all rows in one call
};

// Encodes with a new factory (or the one given), returns the file's bytes; fails the
// test on any error.
Bytes Encode(REFGUID container, const Image& image, const EncodeOptions& options = {},
             IWICImagingFactory* factory = nullptr);

struct Decoded {
    HRESULT hr = E_FAIL;  // first failure, S_OK when everything worked
    GUID container = GUID_NULL;
    Image image;
};

// Decodes frame 0 whole (pixels only in formats with a known size). With `startAt`, the file
// lies that many bytes into its stream, as an embedded image does, and the stream is there.
Decoded Decode(const Bytes& file, IWICImagingFactory* factory = nullptr, std::size_t startAt = 0);

// A well-formed ICC profile with the given colour space ("RGB " or "GRAY") and one private tag
// of tagBytes bytes of noise.
Bytes IccProfile(const char colourSpace[4], UINT tagBytes = 256);

// Largest difference between two equally sized buffers.
int MaxDifference(const Bytes& a, const Bytes& b);

// Forwards to a memory stream, counts the bytes read through it, and fails reads or writes
// once a given number of bytes has passed.
class ProbeStream final : public IStream {
public:
    explicit ProbeStream(const Bytes& bytes);
    ULONGLONG BytesRead() const { return m_bytesRead; }
    ULONG References() const { return m_refs; }
    void FailReadsAfter(ULONGLONG bytes) { m_readLimit = bytes; }
    void FailWritesAfter(ULONGLONG bytes) { m_writeLimit = bytes; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return m_inner->Seek(move, origin, position);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD flags) override { return m_inner->Commit(flags); }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    ComPtr<IStream> m_inner;
    ULONGLONG m_bytesRead = 0;
    ULONGLONG m_bytesWritten = 0;
    ULONGLONG m_readLimit = ~0ull;
    ULONGLONG m_writeLimit = ~0ull;
    ULONG m_refs = 1;
};

// A parameterised fixture that fails any test leaving a live platform object behind.
template <class Param>
class ParamTest : public qvtest::LeakCheckedTest, public testing::WithParamInterface<Param> {};

// Test parameters print as their names instead of their bytes.
template <class T>
concept Named = requires(const T& value)
{
    value.name;
};
template <Named T>
std::ostream& operator<<(std::ostream& os, const T& value)
{
    return os << value.name;
}

}  // namespace wictest
