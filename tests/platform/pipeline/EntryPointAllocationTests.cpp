// Exhausted memory inside a pipeline object's method comes back as a failing HRESULT: no
// exception crosses a COM entry point. Each call is run again and again with its first,
// second, third ... allocation failing, until it runs without reaching the failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "PipelineFixtures.h"
#include "TestSupport.h"

// The address sanitizer brings its own operator new, which a program cannot replace beside
// it; the sweep runs in the other builds.
#if defined(QV_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#define QV_REPLACES_OPERATOR_NEW 0
#endif
#ifndef QV_REPLACES_OPERATOR_NEW
#define QV_REPLACES_OPERATOR_NEW 1
#endif

namespace {

// Allocations made while armed count down; the one that reaches zero throws.
thread_local long t_allocationsLeft = -1;

#if QV_REPLACES_OPERATOR_NEW
void* Allocate(std::size_t size)
{
    if (t_allocationsLeft == 0) {
        t_allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (t_allocationsLeft > 0) {
        --t_allocationsLeft;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
#endif

}  // namespace

#if QV_REPLACES_OPERATOR_NEW
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

namespace fs = std::filesystem;

struct Pipeline {
    ComPtr<IXpsDocumentProvider> provider;
    ComPtr<IXpsDocumentConsumer> consumer;
    ComPtr<IFixedPage> page;  // the first page, handed out and not yet sent
    ComPtr<IUnknown> made;    // a new part, for calls that take one
};

// The job's parts up to the first page, every earlier part sent.
Pipeline Open(const fs::path& folder)
{
    Pipeline pipeline;
    const fs::path input = folder / "in.xps";
    if (!fs::exists(input)) {
        qvtest::PackageBuilder::Basic().Write(input);
    }
    fs::remove(folder / "out.xps");
    EXPECT_TRUE(qv::pipeline::OpenXpsProvider(input.string(), nullptr, pipeline.provider.put()).ok());
    EXPECT_TRUE(qv::pipeline::CreateXpsConsumer((folder / "out.xps").string(), pipeline.provider.Get(), nullptr,
                                                pipeline.consumer.put())
                    .ok());
    for (;;) {
        ComPtr<IUnknown> part;
        EXPECT_EQ(pipeline.provider->GetXpsPart(part.put()), S_OK);
        if (!part) {
            break;
        }
        if (auto page = part.query<IFixedPage>()) {
            pipeline.page = page;
            break;
        }
        if (auto document = part.query<IXpsDocument>()) {
            EXPECT_EQ(pipeline.consumer->SendXpsDocument(document.Get()), S_OK);
        } else if (auto sequence = part.query<IFixedDocumentSequence>()) {
            EXPECT_EQ(pipeline.consumer->SendFixedDocumentSequence(sequence.Get()), S_OK);
        } else if (auto fixed = part.query<IFixedDocument>()) {
            EXPECT_EQ(pipeline.consumer->SendFixedDocument(fixed.Get()), S_OK);
        }
    }
    return pipeline;
}

struct EntryPoint {
    const char* name;
    std::function<HRESULT(Pipeline&)> call;
    std::function<void(Pipeline&)> prepare;  // run before the call, with memory to spare
};

void PrintTo(const EntryPoint& entry, std::ostream* out) { *out << entry.name; }

void MakeImage(Pipeline& p)
{
    ComPtr<IPrintWriteStream> stream;
    EXPECT_EQ(p.consumer->GetNewEmptyPart(L"/0A1B2C3D.png", IID_IPartImage, p.made.put_void(), stream.put()), S_OK);
}

const EntryPoint kEntryPoints[] = {
    {"GetXpsPart",
     [](Pipeline& p) {
         ComPtr<IUnknown> part;
         return p.provider->GetXpsPart(part.put());
     },
     nullptr},
    {"GetPagePart",
     [](Pipeline& p) {
         ComPtr<IUnknown> part;
         return p.page->GetPagePart(L"../../../Resources/a.png", part.put());
     },
     nullptr},
    {"GetXpsPartIterator",
     [](Pipeline& p) {
         ComPtr<IXpsPartIterator> iterator;
         return p.page->GetXpsPartIterator(iterator.put());
     },
     nullptr},
    {"GetNewEmptyPart",
     [](Pipeline& p) {
         ComPtr<IUnknown> part;
         ComPtr<IPrintWriteStream> stream;
         return p.consumer->GetNewEmptyPart(L"/0A1B2C3D.png", IID_IPartImage, part.put_void(), stream.put());
     },
     nullptr},
    {"SetPagePart", [](Pipeline& p) { return p.page->SetPagePart(p.made.Get()); }, MakeImage},
    {"SendFixedPage", [](Pipeline& p) { return p.consumer->SendFixedPage(p.page.Get()); }, nullptr},
    {"CloseSender", [](Pipeline& p) { return p.consumer->CloseSender(); }, nullptr},
};

class EntryPointAllocation : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(EntryPointAllocation, ExhaustedMemoryBecomesAFailingResult)
{
    if (!QV_REPLACES_OPERATOR_NEW) {
        GTEST_SKIP() << "the address sanitizer owns operator new";
    }
    qvtest::TempDir temp;
    constexpr long kMostAllocations = 400;
    long failAt = 0;
    for (; failAt < kMostAllocations; ++failAt) {
        Pipeline pipeline = Open(temp.path());
        ASSERT_TRUE(pipeline.page);
        if (GetParam().prepare) {
            GetParam().prepare(pipeline);
        }
        HRESULT hr = S_OK;
        t_allocationsLeft = failAt;
        try {
            hr = GetParam().call(pipeline);
        } catch (...) {
            t_allocationsLeft = -1;
            FAIL() << GetParam().name << " let an exception out at allocation " << failAt;
        }
        const bool reached = t_allocationsLeft == -1;
        t_allocationsLeft = -1;
        if (!reached) {
            EXPECT_EQ(hr, S_OK) << "allocation " << failAt;
            break;
        }
    }
    EXPECT_LT(failAt, kMostAllocations) << "the call never ran through";
}

INSTANTIATE_TEST_SUITE_P(Pipeline, EntryPointAllocation, ::testing::ValuesIn(kEntryPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
