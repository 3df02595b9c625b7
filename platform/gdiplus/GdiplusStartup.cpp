// GDI+ start-up and shut-down. The stand-in needs no set-up of its own; it keeps the tokens it
// handed out, so unpaired or repeated shut-downs are harmless and visible.
#include <mutex>
#include <set>

#include "qv/gdiplus.h"

namespace {

struct Startups {
    std::mutex lock;
    std::set<ULONG_PTR> active;
    ULONG_PTR next = 1;
};

Startups& State()
{
    static auto* state = new Startups;
    return *state;
}

}  // namespace

namespace Gdiplus {

extern "C" Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output)
{
    if (token == nullptr || input == nullptr) {
        return InvalidParameter;
    }
    *token = 0;
    if (input->GdiplusVersion != 1) {
        return UnsupportedGdiplusVersion;
    }
    if (input->SuppressBackgroundThread && output == nullptr) {
        return InvalidParameter;  // the caller would have no hooks to run the background work
    }
    if (output != nullptr) {
        *output = GdiplusStartupOutput{nullptr, nullptr};
    }
    Startups& state = State();
    try {
        std::lock_guard guard(state.lock);
        *token = state.next++;
        state.active.insert(*token);
    } catch (...) {
        *token = 0;
        return OutOfMemory;
    }
    return Ok;
}

extern "C" void GdiplusShutdown(ULONG_PTR token)
{
    Startups& state = State();
    std::lock_guard guard(state.lock);
    state.active.erase(token);
}

}  // namespace Gdiplus

extern "C" LONG QvGdiplusActiveStartups()
{
    Startups& state = State();
    std::lock_guard guard(state.lock);
    return static_cast<LONG>(state.active.size());
}
