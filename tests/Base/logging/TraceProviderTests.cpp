/*
 * Checks the life of the trace provider: registration, enabling by a session, filtering by flags,
 * record layout and unregistration. A TraceCapture acts as the session, and the flags it asks for
 * show up in the module's control block, which the emitting functions consult before they send
 * anything. That block and the control list are shared by the whole process, so the fixture
 * registers and unregisters around each test, and tests about ordering repeat those calls
 * themselves.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TraceCapture.h"
#include "logging/Log.h"
#include "logging/TraceProvider.h"

namespace {

using namespace quilvane;

class TraceProvider : public ::testing::Test {
protected:
    void SetUp() override { RegisterTraceProvider(); }
    void TearDown() override { UnregisterTraceProvider(); }

    // One flow record and one failure record of each kind.
    static void EmitOneOfEach()
    {
        TraceFlow(kEntryFlowMessageGuid, kEntryGetClassObject);
        TraceFailure(E_POINTER, "dllentry.cpp", 40, L"");
        // Plain log text passes under the failure flag, so this and the line above make two
        // failure records.
        Log::Trace("text\n");
    }
};

TEST_F(TraceProvider, RegistrationPointsTheListAtTheControlBlock)
{
    EXPECT_EQ(g_traceControlList.load(), &ModuleTraceControlBlock());
    EXPECT_NE(ModuleTraceControlBlock().registrationHandle, 0u);
    EXPECT_EQ(ModuleTraceControlBlock().flagCount, 1);
    EXPECT_EQ(*ModuleTraceControlBlock().controlGuid, kTraceControlGuid);
}

TEST_F(TraceProvider, EnableFlagsSelectFailureOrFlowRecordsAndLevelNeverMatters)
{
    struct Case {
        ULONG flags;
        UCHAR level;
        std::size_t flow;
        std::size_t failure;
    };
    // The columns are flags, level, expected flow records and expected failure records. Flags 0x5
    // combine 0x1 and 0x4 and give 1 + 2 = 3 records, while levels from 0 to 255 change nothing.
    const Case cases[] = {
        {0x1, 0, 0, 2}, {0x1, 5, 0, 2}, {0x4, 0, 1, 0}, {0x4, 255, 1, 0},
        {0x5, 1, 1, 2}, {0x2, 5, 0, 0}, {0x0, 5, 0, 0},
    };
    for (const auto& c : cases) {
        qvtest::TraceCapture capture(kTraceControlGuid, c.flags, c.level);
        // The session's settings are visible in the block as soon as the capture exists, with no
        // waiting.
        EXPECT_EQ(ModuleTraceControlBlock().enableFlags.load(), c.flags);
        EXPECT_EQ(ModuleTraceControlBlock().level.load(), c.level);
        EmitOneOfEach();
        const auto records = capture.Stop();
        EXPECT_EQ(qvtest::RecordsOf(records, kEntryFlowMessageGuid, kEntryGetClassObject).size(), c.flow) << c.flags;
        EXPECT_EQ(records.size(), c.flow + c.failure) << c.flags;
        EXPECT_EQ(ModuleTraceControlBlock().enableFlags.load(), 0u) << "stopping the session disables the provider";
    }
}

TEST_F(TraceProvider, FailureRecordCarriesFourCountedArguments)
{
    qvtest::TraceCapture capture(kTraceControlGuid, kTraceFlagFailure);
    TraceFailure(CLASS_E_CLASSNOTAVAILABLE, "dllentry.cpp", 77, L"");
    TraceFailure(E_POINTER, nullptr, 1, nullptr);
    const auto records = capture.Stop();
    ASSERT_EQ(records.size(), 2u);
    const auto& first = records[0];
    EXPECT_EQ(first.messageGuid, kEntryFailureMessageGuid);
    EXPECT_EQ(first.number, kEntryFailure);
    ASSERT_EQ(first.arguments.size(), 4u);
    HRESULT hr = 0;
    // Arguments arrive as raw bytes, so values are copied out and not read through a cast pointer.
    std::memcpy(&hr, first.arguments[0].data(), sizeof hr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    // 12 characters and the terminator.
    EXPECT_EQ(first.arguments[1], std::string("dllentry.cpp\0", 13));
    int line = 0;
    // The size is asserted first, so that the copy below can't read past the argument.
    ASSERT_EQ(first.arguments[2].size(), sizeof line);
    std::memcpy(&line, first.arguments[2].data(), sizeof line);
    EXPECT_EQ(line, 77);
    // An empty wide text travels as "<NULL>", a missing one as "NULL", terminators counted.
    EXPECT_EQ(first.arguments[3].size(), 7 * sizeof(wchar_t));
    EXPECT_EQ(std::wmemcmp(reinterpret_cast<const wchar_t*>(first.arguments[3].data()), L"<NULL>", 7), 0);
    // The second record had no file name and no text; both travel as "NULL" with the terminator, 5
    // characters.
    EXPECT_EQ(records[1].arguments[1], std::string("NULL\0", 5));
    EXPECT_EQ(records[1].arguments[3].size(), 5 * sizeof(wchar_t));
    EXPECT_LT(records[0].sequence, records[1].sequence);
    EXPECT_NE(records[0].timestamp, 0u);
    EXPECT_NE(records[0].threadId, 0u);
}

TEST_F(TraceProvider, CallbackRefusesUnknownRequestsAndClearsOnDisable)
{
    TraceControlBlock& block = ModuleTraceControlBlock();
    // The state is set by hand, with no session, so that any change comes from the callback calls
    // below.
    block.loggerHandle = 9;
    block.level = 3;
    block.enableFlags = 5;
    ULONG size = 99;
    // A refused request clears the reported size but leaves the handle, level and flags as they
    // were.
    EXPECT_EQ(TraceControlCallback(3, &block, &size, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(block.loggerHandle.load(), 9u);
    EXPECT_EQ(block.level.load(), 3);
    EXPECT_EQ(block.enableFlags.load(), 5u);
    EXPECT_EQ(TraceControlCallback(WMI_DISABLE_EVENTS, &block, &size, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(block.loggerHandle.load(), 0u);
    EXPECT_EQ(block.level.load(), 0);
    EXPECT_EQ(block.enableFlags.load(), 0u);
}

TEST_F(TraceProvider, SilentWithoutAnEnablingSession)
{
    const ULONG64 before = QvTraceMessageCallCount();
    EmitOneOfEach();
    EXPECT_EQ(QvTraceMessageCallCount(), before);
}

TEST_F(TraceProvider, AfterUnregistrationLateCallsEmitNothing)
{
    qvtest::TraceCapture capture(kTraceControlGuid, 0x5);
    // The session is still open at this point, so the silence that follows comes from
    // unregistering and not from missing flags.
    UnregisterTraceProvider();
    EXPECT_EQ(g_traceControlList.load(), TraceNotRegistered());
    const ULONG64 before = QvTraceMessageCallCount();
    EmitOneOfEach();
    EXPECT_EQ(QvTraceMessageCallCount(), before);
    EXPECT_TRUE(capture.Stop().empty());
    UnregisterTraceProvider();  // a second time does nothing
}

TEST_F(TraceProvider, ASessionStartedBeforeRegistrationEnablesTheProviderAtOnce)
{
    // The fixture has already registered the provider; this undoes it so that the session can
    // start first.
    UnregisterTraceProvider();
    qvtest::TraceCapture capture(kTraceControlGuid, kTraceFlagFlow);
    RegisterTraceProvider();
    TraceFlow(kEntryFlowMessageGuid, kEntryProcessAttach);
    // Exactly one record also shows that registering emits nothing of its own under the flow flag.
    EXPECT_EQ(capture.Stop().size(), 1u);
}

}  // namespace
