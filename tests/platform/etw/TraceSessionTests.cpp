/*
 * Checks the tracing path from a provider through a session into a log file and back through the
 * log reader. Enabling a provider calls its callback, which stores the logger handle that
 * TraceMessage then needs. Tests stop the session before they read its log, and clear the
 * fixture's handle so that teardown does not stop the same session twice. The last tests damage
 * good logs on purpose and check how the reader ends.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "qv/etw.h"
#include "qv/tracelog.h"

namespace {

// The first identifier names the provider to enable, the second marks the messages it writes.
constexpr GUID kControl = {0x0badc0de, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kMessage = {0x0badc0de, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

// A provider that remembers what its control callback was told.
struct Provider {
    std::vector<WMIDPREQUESTCODE> requests;
    TRACEHANDLE logger = 0;
    UCHAR level = 0;
    ULONG flags = 0;
    TRACEHANDLE registration = 0;

    // Being static, it finds its object through the context pointer. The buffer is read for a
    // logger only on enable; any other request sets the logger to 0.
    static ULONG Callback(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer)
    {
        auto* self = static_cast<Provider*>(context);
        self->requests.push_back(code);
        self->logger = code == WMI_ENABLE_EVENTS ? GetTraceLoggerHandle(buffer) : 0;
        self->level = GetTraceEnableLevel(self->logger);
        self->flags = GetTraceEnableFlags(self->logger);
        return ERROR_SUCCESS;
    }
    void Register()
    {
        // The object's address is registered as the context, so a Provider must not be copied or
        // moved after this call.
        ASSERT_EQ(RegisterTraceGuidsW(Callback, this, &kControl, 1, nullptr, nullptr, nullptr, &registration),
                  ERROR_SUCCESS);
    }
    ~Provider()
    {
        // Unregistering ends the callbacks into this object. A provider local to a test is
        // destroyed before TearDown stops the session, so the stop no longer reaches it.
        if (registration != 0) {
            UnregisterTraceGuids(registration);
        }
    }
};

std::vector<qv::TraceRecord> ReadLog(const std::filesystem::path& path, qv::TraceLogReader::Status* last = nullptr)
{
    qv::TraceLogReader reader;
    EXPECT_TRUE(reader.Open(path.string())) << reader.Description();
    std::vector<qv::TraceRecord> records;
    qv::TraceRecord record;
    qv::TraceLogReader::Status status;
    // Ends at the first status other than Record, which goes to the caller through last, so a test
    // can tell a clean end from damage. Records read before the damage are still returned.
    while ((status = reader.Next(record)) == qv::TraceLogReader::Status::Record) {
        records.push_back(record);
    }
    if (last != nullptr) {
        *last = status;
    }
    return records;
}

class TraceSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QvStartTraceSession((m_dir / "log").c_str(), &m_session), ERROR_SUCCESS); }
    void TearDown() override { QvStopTraceSession(m_session); }
    std::filesystem::path LogPath() const { return m_dir / "log"; }

    // Declared in the fixture so that the folder exists until TearDown has stopped the session
    // writing into it.
    qvtest::TempDir m_dir;
    TRACEHANDLE m_session = 0;
};

TEST_F(TraceSession, EnableAndDisableReachTheProviderWithLevelAndFlags)
{
    Provider provider;
    provider.Register();
    EXPECT_TRUE(provider.requests.empty()) << "nothing enabled it yet";
    ASSERT_EQ(QvEnableTraceProvider(m_session, &kControl, 3, 0x5), ERROR_SUCCESS);
    ASSERT_EQ(provider.requests.size(), 1u);
    EXPECT_EQ(provider.requests[0], WMI_ENABLE_EVENTS);
    EXPECT_NE(provider.logger, 0u);
    EXPECT_EQ(provider.level, 3);
    EXPECT_EQ(provider.flags, 0x5u);
    ASSERT_EQ(QvDisableTraceProvider(m_session, &kControl), ERROR_SUCCESS);
    EXPECT_EQ(provider.requests.back(), WMI_DISABLE_EVENTS);
}

TEST_F(TraceSession, ProviderRegisteredLaterIsEnabledAtRegistration)
{
    ASSERT_EQ(QvEnableTraceProvider(m_session, &kControl, 1, 0x4), ERROR_SUCCESS);
    Provider provider;
    provider.Register();
    // The session was enabled first, so this one request came during registration itself.
    ASSERT_EQ(provider.requests.size(), 1u);
    EXPECT_EQ(provider.flags, 0x4u);
}

TEST_F(TraceSession, RecordsCarryTheirHeaderAndArgumentsInOrder)
{
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(m_session, &kControl, 0, 1);
    const int number = 7;
    // Arguments are pairs of pointer and size, closed by a null pointer. They pass through a
    // variable argument list without conversion, so the pointers are cast and the sizes are
    // SIZE_T; a plain int could be read wrongly.
    ASSERT_EQ(TraceMessage(provider.logger, 0x2B, &kMessage, 21, static_cast<const void*>(&number), SIZE_T{4},
                           static_cast<const void*>("ab"), SIZE_T{3}, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(TraceMessage(provider.logger, 0x2B, &kMessage, 22, nullptr), ERROR_SUCCESS);
    QvStopTraceSession(m_session);
    m_session = 0;
    const auto records = ReadLog(LogPath());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].messageGuid, kMessage);
    EXPECT_EQ(records[0].number, 21);
    EXPECT_EQ(records[0].sequence, 1u);
    EXPECT_EQ(records[1].sequence, 2u);
    EXPECT_NE(records[0].timestamp, 0u);
    // The int 7 is stored as its four bytes, lowest first, and "ab" with its terminator as three.
    // Explicit lengths keep the zero bytes in the expected strings.
    EXPECT_EQ(records[0].arguments, (std::vector<std::string>{std::string("\x07\0\0\0", 4), std::string("ab\0", 3)}));
    EXPECT_TRUE(records[1].arguments.empty());
}

TEST_F(TraceSession, RecordsFromManyThreadsAreAllWrittenWhole)
{
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(m_session, &kControl, 0, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        threads.emplace_back([&, t] {
            // Length and letter both depend on the thread: thread 2 writes 102 times 'c', 103
            // bytes with the terminator.
            const std::string text(100 + t, static_cast<char>('a' + t));
            for (USHORT i = 0; i < 100; ++i) {
                TraceMessage(provider.logger, 0x2B, &kMessage, i, static_cast<const void*>(text.c_str()),
                             SIZE_T{text.size() + 1}, nullptr);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    QvStopTraceSession(m_session);
    m_session = 0;
    qv::TraceLogReader::Status last{};
    const auto records = ReadLog(LogPath(), &last);
    EXPECT_EQ(last, qv::TraceLogReader::Status::End);
    ASSERT_EQ(records.size(), 600u);
    std::set<ULONG> sequences;
    for (const auto& record : records) {
        sequences.insert(record.sequence);
        const std::string& text = record.arguments.at(0);
        // The first character that differs must be the terminator in the last place, index 102 for
        // thread 2. Bytes mixed in from another thread would give an earlier index.
        EXPECT_EQ(text.find_first_not_of(text[0]), text.size() - 1) << "one thread's text, unbroken";
    }
    // 6 threads with 100 messages each make 600, and no sequence number may be given out twice.
    EXPECT_EQ(sequences.size(), 600u);
}

TEST_F(TraceSession, StaleLoggersAndOversizedRecordsWriteNothing)
{
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(m_session, &kControl, 0, 1);
    // Copied now, because the disable callback below sets provider.logger to 0 and the test needs
    // the old handle.
    const TRACEHANDLE logger = provider.logger;
    // Two mebibytes, more than a record may hold.
    const std::string huge(2 << 20, 'x');
    EXPECT_EQ(
        TraceMessage(logger, 0x2B, &kMessage, 1, static_cast<const void*>(huge.data()), SIZE_T{huge.size()}, nullptr),
        ERROR_INVALID_PARAMETER);
    QvDisableTraceProvider(m_session, &kControl);
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kMessage, 1, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TraceMessage(12345, 0x2B, &kMessage, 1, nullptr), ERROR_INVALID_HANDLE);
    QvStopTraceSession(m_session);
    m_session = 0;
    // The log must still open: refused messages leave it valid but without records.
    EXPECT_TRUE(ReadLog(LogPath()).empty());
}

TEST_F(TraceSession, StoppingDisablesEveryProviderOfTheSession)
{
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(m_session, &kControl, 0, 1);
    EXPECT_EQ(QvStopTraceSession(m_session), ERROR_SUCCESS);
    EXPECT_EQ(provider.requests.back(), WMI_DISABLE_EVENTS);
    // The handle is spent after the first stop, both for stopping again and for enabling a
    // provider.
    EXPECT_EQ(QvStopTraceSession(m_session), ERROR_INVALID_HANDLE);
    EXPECT_EQ(QvEnableTraceProvider(m_session, &kControl, 0, 1), ERROR_INVALID_HANDLE);
    m_session = 0;
}

TEST(TraceSessionStart, UnwritableLogFails)
{
    TRACEHANDLE session = 0;
    EXPECT_NE(QvStartTraceSession("no-such-folder/x/log", &session), ERROR_SUCCESS);
    // A failed start leaves the handle at 0.
    EXPECT_EQ(session, 0u);
}

TEST(TraceLogReader, DamagedLogsStopAfterTheLastCompleteRecord)
{
    qvtest::TempDir dir;
    TRACEHANDLE session = 0;
    ASSERT_EQ(QvStartTraceSession((dir / "good").c_str(), &session), ERROR_SUCCESS);
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(session, &kControl, 0, 1);
    for (USHORT n = 1; n <= 2; ++n) {
        TraceMessage(provider.logger, 0x2B, &kMessage, n, static_cast<const void*>("abc"), SIZE_T{4}, nullptr);
    }
    QvStopTraceSession(session);
    const std::string good = qvtest::ReadFile(dir / "good");
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t records;
    };
    std::string badSize = good;
    // The first record begins at byte 16, after the log's header, and starts with its size, lowest
    // byte first.
    badSize[16] = '\x02';  // the first record claims 2 bytes
    // Cutting 3 bytes leaves the second record short. Cutting 50 leaves only part of its size
    // field, which holds only while such a record is slightly longer than 50 bytes, so a new
    // record layout needs a new number here.
    const Case cases[] = {
        {"cut inside the second record", good.substr(0, good.size() - 3), 1},
        {"cut inside a size field", good.substr(0, good.size() - 50), 1},
        {"impossible size", badSize, 0},
    };
    for (const auto& c : cases) {
        qvtest::WriteFile(dir / "bad", c.bytes);
        qv::TraceLogReader::Status last{};
        EXPECT_EQ(ReadLog(dir / "bad", &last).size(), c.records) << c.name;
        EXPECT_EQ(last, qv::TraceLogReader::Status::Damaged) << c.name;
    }
    qvtest::WriteFile(dir / "bad", "not a log at all");
    qv::TraceLogReader reader;
    // Without a valid header the log is refused by Open, before any record is asked for.
    EXPECT_FALSE(reader.Open((dir / "bad").string()));
    EXPECT_NE(reader.Description().find("not a trace log"), std::string::npos);
}

TEST(TraceLogReader, MutatedLogsEndOrReportDamageAndNeverOverrun)
{
    qvtest::TempDir dir;
    TRACEHANDLE session = 0;
    ASSERT_EQ(QvStartTraceSession((dir / "good").c_str(), &session), ERROR_SUCCESS);
    Provider provider;
    provider.Register();
    QvEnableTraceProvider(session, &kControl, 0, 1);
    for (USHORT n = 1; n <= 20; ++n) {
        // Texts grow from 3 to 60 characters, so the records differ in length and changes hit many
        // different places.
        const std::string text(n * 3u, 'a');
        TraceMessage(provider.logger, 0x2B, &kMessage, n, static_cast<const void*>(text.c_str()),
                     SIZE_T{text.size() + 1}, static_cast<const void*>(&n), SIZE_T{sizeof n}, nullptr);
    }
    QvStopTraceSession(session);
    const std::string good = qvtest::ReadFile(dir / "good");
    std::mt19937 random(20261223);  // fixed seed: the same mutations every run
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // The first 16 bytes are left alone, since ReadLog expects every log to open. A
            // changed byte may be a size, a count or plain data.
            bytes[16 + random() % (bytes.size() - 16)] = static_cast<char>(random());
        }
        // Every third round also cuts the log somewhere after the header, so changed bytes and a
        // short file occur together.
        if (round % 3 == 0) {
            bytes.resize(16 + random() % (bytes.size() - 16));
        }
        qvtest::WriteFile(dir / "mutated", bytes);
        qv::TraceLogReader::Status last{};
        const auto records = ReadLog(dir / "mutated", &last);
        // Both a normal end and reported damage are accepted. What counts is that the reader
        // returns and never finds more records than the 20 written.
        EXPECT_LE(records.size(), 20u) << round;
        EXPECT_NE(last, qv::TraceLogReader::Status::Record) << round;
    }
}

}  // namespace
