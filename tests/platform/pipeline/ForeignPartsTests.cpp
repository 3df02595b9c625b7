// The consumer takes parts that another implementation made (a filter's own page and
// image objects): it reads them through their streams and iterators only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "PipelineFixtures.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Reference counting shared by the fakes; they live on the test's stack.
template <class... Interfaces>
class Fake : public Interfaces... {
public:
    // AddRef and Release only count. The fakes are locals, members or held by a unique_ptr, so
    // nothing is deleted at zero, and a test can still read Refs() after the last release.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    ULONG Refs() const { return m_refs; }

private:
    // The first reference is the owner's. A page that all users have let go therefore reads 1,
    // while a stream whose first reference was handed to the caller reads 0.
    std::atomic<ULONG> m_refs{1};
};

class MemoryStream final : public Fake<IPrintReadStream> {
public:
    explicit MemoryStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // Even a query for IUnknown is refused, so the stream is usable only through the pointer
        // that GetStream gave.
        return E_NOINTERFACE;
    }
    STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override
    {
        // Only STREAM_SEEK_SET moves the position. With another origin the call reports where the
        // stream stands, which suits a STREAM_SEEK_CUR query with a move of zero.
        m_position = origin == STREAM_SEEK_SET ? static_cast<std::size_t>(move) : m_position;
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }
    STDMETHODIMP ReadBytes(void* buffer, ULONG size, ULONG* read, BOOL* end) override
    {
        // A read is cut to what is left. The 19 image bytes read through a 16-byte buffer come as
        // 16 and then 3, and the end flag is set together with the last bytes, not by a further
        // empty read.
        std::size_t count = std::min<std::size_t>(size, m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        *read = static_cast<ULONG>(count);
        *end = m_position == m_bytes.size();
        return S_OK;
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
};

class ForeignImage : public Fake<IPartImage> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = (riid == IID_IUnknown || riid == IID_IPartBase || riid == IID_IPartImage) ? this : nullptr;
        if (*ppv == nullptr) {
            return E_NOINTERFACE;
        }
        // A successful query hands out a reference of its own, which the caller must release; the
        // test checks this at the end through Refs().
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetUri(BSTR* uri) override
    {
        // The caller owns the string. Basic() has no /Foreign folder, so a part of this name in
        // the output must come from this object.
        return (*uri = SysAllocString(L"/Foreign/image.png")) ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetStream(IPrintReadStream** stream) override
    {
        // Each call makes a fresh stream that starts at the first byte. Its initial count of 1
        // becomes the caller's reference, so there is no AddRef here, and the vector keeps the
        // object alive for the check in the destructor.
        m_streams.push_back(std::make_unique<MemoryStream>("foreign image bytes"));
        *stream = m_streams.back().get();
        return S_OK;
    }
    // These calls fail on purpose: the test still expects SendFixedPage to return S_OK for a page
    // whose image offers no compression, properties or way to set content.
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions) override { return E_NOTIMPL; }
    STDMETHODIMP GetImageProperties(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetImageContent(LPCWSTR) override { return E_NOTIMPL; }
    ~ForeignImage()
    {
        // Zero means that the caller released each stream exactly once. One release too many would
        // wrap the unsigned count and fail here as well.
        for (const auto& stream : m_streams) {
            EXPECT_EQ(stream->Refs(), 0u) << "a stream was not released";
        }
    }

private:
    std::vector<std::unique_ptr<MemoryStream>> m_streams;
};

class OneItemIterator : public Fake<IXpsPartIterator> {
public:
    // The item is borrowed, without an AddRef, so it must outlive the iterator.
    explicit OneItemIterator(IUnknown* item) : m_item(item) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // ForeignPage hands out the same iterator each time, so a second walk finds it done until
    // Reset is called.
    STDMETHODIMP_(void) Reset() override { m_done = false; }
    STDMETHODIMP Current(BSTR* uri, IUnknown** part) override
    {
        *uri = SysAllocString(L"/Foreign/image.png");
        // The caller gets a counted reference to the item and owns the name string too.
        m_item->AddRef();
        *part = m_item;
        return S_OK;
    }
    STDMETHODIMP_(BOOL) IsDone() override { return m_done; }
    STDMETHODIMP_(void) Next() override { m_done = true; }

private:
    IUnknown* m_item;
    bool m_done = false;
};

class ForeignPage : public Fake<IFixedPage> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = (riid == IID_IUnknown || riid == IID_IPartBase || riid == IID_IFixedPage) ? this : nullptr;
        if (*ppv == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetUri(BSTR* uri) override
    {
        return (*uri = SysAllocString(L"/Foreign/page.fpage")) ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetStream(IPrintReadStream** stream) override
    {
        *stream = &m_markup;
        // The page keeps its own reference, so the caller's is added. The stream is shared and
        // keeps its position between calls: a second reader must seek to 0 to see the markup from
        // the start.
        m_markup.AddRef();
        return S_OK;
    }
    STDMETHODIMP GetPartCompression(EXpsCompressionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPartCompression(EXpsCompressionOptions) override { return E_NOTIMPL; }
    STDMETHODIMP GetPrintTicket(IPartPrintTicket** ticket) override
    {
        *ticket = nullptr;
        // The page says that it has no ticket, which differs from the E_NOTIMPL of the calls it
        // does not support.
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    // With no lookup by name, the iterator is the one way from the page to its image.
    STDMETHODIMP GetPagePart(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStream(IPrintWriteStream**) override { return E_NOTIMPL; }
    STDMETHODIMP SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPagePart(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteResource(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetXpsPartIterator(IXpsPartIterator** iterator) override
    {
        *iterator = &m_iterator;
        m_iterator.AddRef();
        return S_OK;
    }

    // Declared before m_iterator, which is built with its address, and public so that the test can
    // read its count.
    ForeignImage image;

private:
    // The image is named relative to the page: "../Foreign/image.png" against /Foreign/ gives
    // /Foreign/image.png, the name that the image's GetUri returns.
    MemoryStream m_markup{"<FixedPage xmlns=\"" + qvtest::kMsXps +
                          "\" Width=\"10\" Height=\"10\"><Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush "
                          "ImageSource=\"../Foreign/image.png\"/></Path.Fill></Path></FixedPage>"};
    OneItemIterator m_iterator{&image};
};

TEST(ForeignParts, APageOfAnotherImplementationIsWrittenFromItsStreams)
{
    qvtest::TempDir temp;
    qvtest::PackageBuilder::Basic().Write(temp / "in.xps");
    ComPtr<IXpsDocumentProvider> provider;
    ASSERT_TRUE(qv::pipeline::OpenXpsProvider((temp / "in.xps").string(), nullptr, provider.put()).ok());
    ComPtr<IXpsDocumentConsumer> consumer;
    ASSERT_TRUE(
        qv::pipeline::CreateXpsConsumer((temp / "out.xps").string(), provider.Get(), nullptr, consumer.put()).ok());
    ForeignPage page;
    // Success with a null part ends the loop. Parts other than the sequence and the fixed
    // documents are dropped, the package's own pages among them.
    for (ComPtr<IUnknown> part; SUCCEEDED(provider->GetXpsPart(part.put())) && part;) {
        if (auto sequence = part.query<IFixedDocumentSequence>()) {
            ASSERT_EQ(consumer->SendFixedDocumentSequence(sequence.Get()), S_OK);
        } else if (auto document = part.query<IFixedDocument>()) {
            ASSERT_EQ(consumer->SendFixedDocument(document.Get()), S_OK);
            // The foreign page follows its document at once, taking the place of the pages that
            // the provider delivers.
            ASSERT_EQ(consumer->SendFixedPage(&page), S_OK);
        }
    }
    consumer->CloseSender();
    ASSERT_TRUE(qv::pipeline::FinishXpsConsumer(consumer.Get(), qv::pipeline::OutputDisposition::Keep).ok());
    qvtest::PackageContents out = qvtest::ReadPackage(temp / "out.xps");
    EXPECT_NE(out.bytes["Foreign/page.fpage"].find("ImageBrush"), std::string::npos);
    EXPECT_EQ(out.bytes["Foreign/image.png"], "foreign image bytes");
    EXPECT_EQ(qvtest::ParseRelationships("Foreign/_rels/page.fpage.rels", out.bytes["Foreign/_rels/page.fpage.rels"]),
              (std::vector<std::pair<std::string, std::string>>{{qvtest::kRequired, "/Foreign/image.png"}}));
    EXPECT_NE(out.bytes["Documents/1/FixedDocument.fdoc"].find("Source=\"/Foreign/page.fpage\""), std::string::npos);
    // Both ends must go before the counts are read. They are declared before the page and would
    // otherwise outlive it, and references they still held would show up in the counts.
    consumer.Reset();
    provider.Reset();
    EXPECT_EQ(page.Refs(), 1u) << "the consumer kept a reference to the page";
    EXPECT_EQ(page.image.Refs(), 1u) << "the consumer kept a reference to the image";
}

}  // namespace
