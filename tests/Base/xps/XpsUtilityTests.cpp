/*
 * Checks how XpsUtility fills pages: copying the parts of one page to another, and creating a new
 * page part through a consumer. Fake pages and a fake consumer record what they were given, so the
 * tests compare the recorded parts, call counts and names after each call.
 */
#include <gtest/gtest.h>

#include "../../RenderFilter/markup/MarkupFakes.h"
#include "xps/XpsUtility.h"

namespace quilvane {
namespace {

using namespace markuptest;

TEST(XpsUtilityTests, CopyPagePartsAddsEveryListedPart)
{
    ComPtr<FakePage> source;
    source.Attach(new FakePage(L"/Pages/1.fpage", ""));
    ComPtr<FakePage> target;
    target.Attach(new FakePage(L"/Pages/2.fpage", ""));
    // A page without parts is a success that leaves the target as it was.
    EXPECT_EQ(XpsUtility::CopyPageParts(source.Get(), target.Get()), S_OK);
    EXPECT_TRUE(target->parts.empty());

    source->AddPart(PartKind::Image, L"a.png", "");
    source->AddPart(PartKind::Font, L"/f.ttf", "");
    source->AddPart(PartKind::ResourceDictionary, L"/d.dict", "");
    EXPECT_EQ(XpsUtility::CopyPageParts(source.Get(), target.Get()), S_OK);
    ASSERT_EQ(target->parts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Compares pointers: the target refers to the very same part objects, in the order of the
        // source, and not to duplicates.
        EXPECT_EQ(target->parts[i].Get(), source->parts[i].Get());
    }

    ComPtr<FakePage> refusing;
    refusing.Attach(new FakePage(L"/Pages/3.fpage", ""));
    refusing->setPagePartResult = E_ACCESSDENIED;
    EXPECT_EQ(XpsUtility::CopyPageParts(source.Get(), refusing.Get()), E_ACCESSDENIED);
    // The source has three parts by now, so a single call shows that the other two were not tried.
    EXPECT_EQ(refusing->setPagePartCalls, 1) << "the copy stops at the first failure";

    EXPECT_EQ(XpsUtility::CopyPageParts(nullptr, target.Get()), E_POINTER);
    EXPECT_EQ(XpsUtility::CopyPageParts(source.Get(), nullptr), E_POINTER);
}

TEST(XpsUtilityTests, CreateFixedPagePartNamesThePart)
{
    FakeConsumer consumer;
    ComPtr<IFixedPage> page;
    ComPtr<IPrintWriteStream> stream;
    XpsUtility::CreateFixedPagePart(&consumer, L"Resolutionfilter_", page.put(), stream.put());
    ASSERT_EQ(consumer.pages.size(), 1u);
    const std::wstring name = consumer.pages[0]->uri;
    // rfind with position 0 matches only at the start. The given prefix ends in one underscore and
    // the name has two, so another is added after the prefix.
    EXPECT_EQ(name.rfind(L"Resolutionfilter__", 0), 0u) << Narrow(name);
    EXPECT_EQ(name.substr(name.size() - 5), L".xaml");
    EXPECT_TRUE(stream);
}

}  // namespace
}  // namespace quilvane
