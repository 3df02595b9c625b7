#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RenderFilter/imaging/ConversionPool.h"
#include "qv/combase.h"
#include "qv/memory.h"
#include "utility/GdiplusScope.h"

namespace {

using namespace quilvane;

// Held shut until the test opens it; counts who got through and where.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void Pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    void AwaitWaiting(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return waiting >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// Halves the image, after the gate when it has one; remembers the thread it ran on.
class GatedConverter : public ImageConverter {
public:
    GatedConverter(Gate* gate, std::thread::id* ranOn) : m_gate(gate), m_ranOn(ranOn) {}
    bool Convert(IXpsDocumentConsumer*, IFixedPage*, PrintTicketSettings*, IStream*, const Matrix&, IStream** output,
                 ConvertedImage* converted) override
    {
        if (m_gate != nullptr) {
            m_gate->Pass();
        }
        *m_ranOn = std::this_thread::get_id();
        converted->scaleX = converted->scaleY = 0.5f;
        return SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, output));
    }
    unsigned TargetDpi(PrintTicketSettings*) override { return 300; }

private:
    Gate* m_gate;
    std::thread::id* m_ranOn;
};

ImageCacheKey Key(const wchar_t* part) { return ImageCacheKey{part, 1.0f, 0.0f, 0.0f, 1.0f, L"_HIGHSPEED300"}; }

std::unique_ptr<ConversionWork> Work(Gate* gate, std::thread::id* ranOn)
{
    auto work = std::make_unique<ConversionWork>();
    work->converters.push_back(std::make_unique<GatedConverter>(gate, ranOn));
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, work->image.put()), S_OK);
    return work;
}

// One worker, held by a gate on the first image: the second image, asked for first, is
// converted on the asking thread instead of waiting behind it; the first is waited for.
TEST(ConversionPool, TakeConvertsAQueuedImageItselfAndWaitsForARunningOne)
{
    GdiplusScope gdiplus;
    Gate gate;
    std::thread::id first;
    std::thread::id second;
    ConversionPool pool(1, 4);
    pool.Submit(Key(L"/a.png"), 1, Work(&gate, &first));
    pool.Submit(Key(L"/b.png"), 1, Work(nullptr, &second));
    gate.AwaitWaiting(1);

    ChainOutcome outcome;
    ASSERT_TRUE(pool.Take(Key(L"/b.png"), outcome));
    EXPECT_TRUE(outcome.acted);
    EXPECT_EQ(outcome.scaleX, 0.5f);
    EXPECT_EQ(second, std::this_thread::get_id());

    std::thread opener([&gate] { gate.Open(); });
    ASSERT_TRUE(pool.Take(Key(L"/a.png"), outcome));
    opener.join();
    EXPECT_TRUE(outcome.acted && outcome.image);
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_FALSE(pool.Take(Key(L"/a.png"), outcome)) << "a result is taken once";
}

// Room counts every image queued, running or waiting to be taken; forgetting frees it, also
// for an image that is still being converted.
TEST(ConversionPool, RoomIsFreedByTakingAndForgetting)
{
    GdiplusScope gdiplus;
    Gate gate;
    std::thread::id ranOn;
    ConversionPool pool(1, 2);
    int refills = 0;
    pool.OnRoom([&refills] { ++refills; });
    pool.Submit(Key(L"/a.png"), 1, Work(&gate, &ranOn));
    pool.Submit(Key(L"/b.png"), 2, Work(nullptr, &ranOn));
    EXPECT_TRUE(pool.Full());
    EXPECT_TRUE(pool.Holds(Key(L"/b.png"), 1));

    ChainOutcome outcome;
    ASSERT_TRUE(pool.Take(Key(L"/b.png"), outcome));
    EXPECT_EQ(refills, 1);
    EXPECT_FALSE(pool.Full());

    gate.AwaitWaiting(1);
    pool.Submit(Key(L"/c.png"), 3, Work(nullptr, &ranOn));
    EXPECT_TRUE(pool.Full());
    pool.Forget(1);  // /a.png, while it runs
    EXPECT_FALSE(pool.Holds(Key(L"/a.png"), 1));
    EXPECT_TRUE(pool.Holds(Key(L"/c.png"), 3));
    EXPECT_TRUE(pool.Full()) << "the running conversion still holds its memory";
    gate.Open();
    for (int i = 0; i < 1000 && pool.Full(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(pool.Full());
    pool.ForgetAll();
    EXPECT_FALSE(pool.Take(Key(L"/c.png"), outcome));
}

}  // namespace
