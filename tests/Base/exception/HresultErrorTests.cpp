/*
 * Checks the path from a failure code to an exception's text and from a caught exception back to a
 * code. The first tests build HresultError directly and compare what() with the text
 * GetSystemErrorText gives for the same code. Others go through the throwing helpers and require
 * the caller's own file and line. The last ones throw inside MappedAtBoundary and look at the
 * HRESULT that HresultFromException picks; it takes no argument, so it depends on being called
 * while an exception is being handled.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "exception/HresultError.h"
#include "qv/atl.h"

namespace {

using base::exception::GetSystemErrorText;
using base::exception::HresultError;
using base::exception::HresultFromException;
using base::exception::HresultText;

TEST(HresultError, MessageIsFileLineAndSystemText)
{
    const HresultError error(E_FAIL, "src/Base/io/Unit.cpp", 12);
    EXPECT_EQ(error.GetHresult(), QvHresult(0x80004005u));
    const std::string systemText = GetSystemErrorText(E_FAIL);
    // The system text brings its own line end, and the message adds one more "\n" after it, so
    // what() finishes in "\r\n\n".
    ASSERT_EQ(systemText.substr(systemText.size() - 2), "\r\n");
    EXPECT_EQ(std::string(error.what()), "src/Base/io/Unit.cpp(12) : " + systemText + "\n");
}

TEST(HresultError, CodesWithoutTextUseTheFallback)
{
    // The fallback prints lower-case hex without padding, so 0x00000abc shows as 0xabc, unlike the
    // eight digits of HresultText.
    EXPECT_EQ(GetSystemErrorText(QvHresult(0x8badf00du)), "Unknown error 0x8badf00d\n");
    EXPECT_EQ(GetSystemErrorText(QvHresult(0x00000abcu)), "Unknown error 0xabc\n");
    const HresultError error(QvHresult(0x8badf00du), "a.cpp", 7);
    EXPECT_EQ(std::string(error.what()), "a.cpp(7) : Unknown error 0x8badf00d\n\n");
}

// Reasons, reports and trace listings all show codes this way: eight upper-case digits.
TEST(HresultText, IsZeroPaddedUpperCaseHex)
{
    EXPECT_EQ(HresultText(E_OUTOFMEMORY), "0x8007000E");
    EXPECT_EQ(HresultText(S_FALSE), "0x00000001");
}

TEST(HresultError, CopiesCarryTheSameCodeAndMessage)
{
    const HresultError error(E_OUTOFMEMORY, "b.cpp", 3);
    const HresultError copy(error);  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.GetHresult(), error.GetHresult());
    EXPECT_STREQ(copy.what(), error.what());
}

TEST(HresultError, ThrowSitesNameTheirOwnFileAndLine)
{
    int line = 0;
    try {
        // The throw must stay on the very next line, because the expected position is computed
        // from this one.
        line = __LINE__ + 1;
        ThrowHresultError(E_INVALIDARG);
    } catch (const HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_INVALIDARG);
        const std::string expected = std::string(__FILE__) + "(" + std::to_string(line) + ") : ";
        // A search that starts at index 0 and runs backwards can match only at the front, which
        // makes this a prefix test.
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    }
    try {
        line = __LINE__ + 1;
        ThrowInvalidArgument("pFixedPage is null.");
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string(__FILE__) + "(" + std::to_string(line) + ") : pFixedPage is null.\n");
    }
    int evaluations = 0;
    const auto check = [&evaluations](HRESULT hr) {
        ++evaluations;
        return hr;
    };
    ThrowIfFailed(check(S_OK));
    // S_FALSE is a positive code and counts as success, so nothing is thrown.
    ThrowIfFailed(check(S_FALSE));
    try {
        line = __LINE__ + 1;
        ThrowIfFailed(check(E_ACCESSDENIED));
        ADD_FAILURE() << "a failure passed the check";
    } catch (const HresultError& error) {
        EXPECT_EQ(error.GetHresult(), E_ACCESSDENIED);
        const std::string expected = std::string(__FILE__) + "(" + std::to_string(line) + ") : ";
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    }
    EXPECT_EQ(evaluations, 3) << "the checked expression runs once";
}

// Stands in for an outer interface function: whatever the callable throws stops here and becomes a
// code. HresultFromException has to be called inside the catch clause, where the current exception
// still exists.
template <class Raise>
HRESULT MappedAtBoundary(Raise raise)
{
    try {
        raise();
    } catch (...) {
        return HresultFromException();
    }
    return S_OK;
}

TEST(HresultFromException, MapsEachKindAtTheBoundary)
{
    EXPECT_EQ(MappedAtBoundary([] { throw std::invalid_argument("x"); }), E_FAIL);
    EXPECT_EQ(MappedAtBoundary([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(MappedAtBoundary([] { throw std::overflow_error("x"); }), E_FAIL);
    EXPECT_EQ(MappedAtBoundary([] { throw HresultError(E_OUTOFMEMORY, "c.cpp", 1); }), QvHresult(0x8007000Eu));
    EXPECT_EQ(MappedAtBoundary([] { throw HresultError(QvHresult(0x80070490u), "c.cpp", 1); }), QvHresult(0x80070490u));
    EXPECT_EQ(MappedAtBoundary([] { throw std::bad_alloc(); }), QvHresult(0x8007000Eu));
    EXPECT_EQ(MappedAtBoundary([] { throw 42; }), QvHresult(0x8000FFFFu));
    // The code inside a CAtlException is not carried over; like the thrown int, it ends as
    // 0x8000FFFF.
    EXPECT_EQ(MappedAtBoundary([] { throw CAtlException(E_OUTOFMEMORY); }), QvHresult(0x8000FFFFu));
}

TEST(HresultFromException, ACarriedSuccessCodeStillReportsFailure)
{
    // Passing S_FALSE on would look like success to the caller, so E_FAIL takes its place.
    EXPECT_EQ(MappedAtBoundary([] { throw HresultError(S_FALSE, "c.cpp", 1); }), E_FAIL);
    EXPECT_EQ(HresultFromException(), E_UNEXPECTED) << "outside a catch clause";
}

}  // namespace
