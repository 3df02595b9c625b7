/*
 * Checks the macros that leave a function early on failure or turn exceptions into result codes,
 * and the scope guard that runs a cleanup. Small wrapper functions use each macro the way real
 * code would and note how far they got.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "qv/result.h"
#include "qv/scope.h"

namespace {

HRESULT Chain(HRESULT first, int* reached)
{
    // S_FALSE is a success code and goes on to the next step, where the null pointer returns
    // E_POINTER. So reached ends at 1 for S_FALSE and stays 0 for a failure.
    QV_RETURN_IF_FAILED(first);
    *reached = 1;
    QV_RETURN_HR_IF_NULL(E_POINTER, static_cast<void*>(nullptr));
    *reached = 2;
    return S_OK;
}

qv::Status StatusChain(qv::Status first, int* reached)
{
    QV_RETURN_IF_FAILED(std::move(first));
    *reached = 1;
    return {};
}

template <class Raise>
HRESULT Guarded(Raise raise)
{
    try {
        raise();
        return S_OK;
    }
    // The macro supplies the handlers for the try block above and returns from them.
    QV_CATCH_RETURN()
}

TEST(ResultMacros, ReturnEarlyOnFailureOnly)
{
    int reached = 0;
    EXPECT_EQ(Chain(E_ACCESSDENIED, &reached), E_ACCESSDENIED);
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(Chain(S_FALSE, &reached), E_POINTER);
    EXPECT_EQ(reached, 1);
}

TEST(ResultMacros, StatusFailureReturnsWithItsReason)
{
    int reached = 0;
    const qv::Status failed = StatusChain({E_ACCESSDENIED, "cannot write out.xps"}, &reached);
    EXPECT_EQ(failed.hr, E_ACCESSDENIED);
    EXPECT_EQ(failed.message, "cannot write out.xps");
    EXPECT_EQ(reached, 0);
    EXPECT_TRUE(StatusChain({S_FALSE, ""}, &reached).ok());
    EXPECT_EQ(reached, 1);
}

TEST(ResultMacros, CatchReturnMapsEveryException)
{
    EXPECT_EQ(Guarded([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(Guarded([] { throw std::runtime_error("x"); }), E_UNEXPECTED);
    // An int does not derive from std::exception, so this needs a catch-all handler.
    EXPECT_EQ(Guarded([] { throw 1; }), E_UNEXPECTED);
    EXPECT_EQ(Guarded([] {}), S_OK);
}

TEST(ScopeExit, RunsUnlessReleased)
{
    int runs = 0;
    {
        QvScopeExit cleanup([&] { ++runs; });
    }
    {
        QvScopeExit cleanup([&] { ++runs; });
        cleanup.Release();
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
