// What convert does with the names it is given: an input is never changed, an output appears
// whole or not at all, no temporary file is left, and stop signals end the job cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "JobFiles.h"
#include "TestSupport.h"

// Handed to posix_spawn so that the host inherits the test's environment. It has to be declared at
// global scope: inside the unnamed namespace it would name a different variable.
extern char** environ;

namespace {

using namespace qvtest;
namespace fs = std::filesystem;

// The names directly in the folder, hidden ones included, so that a forgotten temporary shows up
// in a comparison. They are sorted because a directory is listed in no particular order.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True for a consistent archive with at least one entry. ZIP_CHECKCONS makes libzip compare the
// local headers with the central directory, so a package that was cut short does not pass.
bool IsZip(const std::string& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads the bytes in place, so they must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    const bool valid = archive != nullptr && zip_get_num_entries(archive, 0) > 0;
    // An opened archive owns its source, and zip_discard frees both without writing. If opening
    // failed, the source still belongs to this function. Freeing it in both cases would free it
    // twice.
    if (archive != nullptr) {
        zip_discard(archive);
    } else if (source != nullptr) {
        zip_source_free(source);
    }
    zip_error_fini(&error);
    return valid;
}

// A folder with the example job as in.xps.
struct JobFolder {
    // Declared before input, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TempDir folder;
    fs::path input = folder / "in.xps";
    JobFolder() { fs::copy_file(ExampleJob(), input); }
    std::string operator()(const std::string& name) const { return (folder / name).string(); }
};

enum class Outcome { Refused, Written };

struct PathCase {
    const char* name;
    // Makes what the case needs in the folder; returns the arguments after "convert IN".
    std::vector<std::string> (*arrange)(const JobFolder& setup);
    // The test adds in.xps and sorts the list itself. For a refusal it holds only what arrange
    // made, which shows that nothing was added or removed.
    Outcome outcome;
    // The folder's names afterwards (sorted), besides in.xps.
    std::vector<std::string> after;
    const char* message;  // in the one line of a refusal
};

std::vector<std::string> ReportIsInput(const JobFolder& s) { return {"-o", s("out.xps"), "--report", s("in.xps")}; }
std::vector<std::string> TraceIsInput(const JobFolder& s)
{
    return {"-o", s("out.xps"), "--trace", "5:" + s("in.xps")};
}
std::vector<std::string> OutputThroughSymlink(const JobFolder& s)
{
    // A relative link target is resolved from the link's own folder, so this points at the input
    // whatever the current directory is.
    fs::create_symlink("in.xps", s.folder / "link.xps");
    return {"-o", s("link.xps")};
}
std::vector<std::string> OutputThroughHardLink(const JobFolder& s)
{
    // A hard link has a path of its own that resolves to nothing else. Only the file's identity,
    // its device and inode, shows that it is the input.
    fs::create_hard_link(s.input, s.folder / "hard.xps");
    return {"-o", s("hard.xps")};
}
std::vector<std::string> ReportThroughSymlinkToInput(const JobFolder& s)
{
    fs::create_symlink(s.input, s.folder / "r.json");
    return {"-o", s("out.xps"), "--report", s("r.json")};
}
std::vector<std::string> ReportIsOutput(const JobFolder& s) { return {"-o", s("out.xps"), "--report", s("out.xps")}; }
std::vector<std::string> ReportInMissingFolder(const JobFolder& s)
{
    // The table expects an empty folder apart from the input: the missing parent is not created,
    // and the output is not left behind when the report cannot be opened.
    return {"-o", s("out.xps"), "--report", s("absent/r.json")};
}
std::vector<std::string> OutputIsFolder(const JobFolder& s) { return {"-o", s.folder.path().string()}; }
std::vector<std::string> ReportBesideInputNamedLikeATemporary(const JobFolder& s)
{
    // This copy stands where a temporary named after the report "R" might be put. It must survive
    // with its bytes unchanged, which the end of the test checks.
    fs::copy_file(s.input, s.folder / "R.part");
    return {"-o", s("out.xps"), "--report", s("R")};
}
std::vector<std::string> ReplacesAnOldOutput(const JobFolder& s)
{
    // The old text is no zip file, so the later IsZip check fails if the output was not replaced.
    WriteFile(s.folder / "out.xps", "an old output");
    return {"-o", s("out.xps"), "--report", s("r.json")};
}
std::vector<std::string> LinkKeepsPointingAtItsFile(const JobFolder& s)
{
    WriteFile(s.folder / "target.xps", "an old output");
    // The link has to stay a link while its file receives the package. Were the link itself
    // replaced by a regular file, target.xps would keep its old text and fail the check.
    fs::create_symlink("target.xps", s.folder / "link.xps");
    return {"-o", s("link.xps")};
}
// 251 characters and ".xps" make 255, the longest file name on common Linux file systems. A
// temporary named by adding to the output's name could not be created.
std::vector<std::string> LongestName(const JobFolder& s) { return {"-o", s(std::string(251, 'n') + ".xps")}; }

class ConvertPaths : public testing::TestWithParam<PathCase> {};

// Each case arranges its folder, runs convert once and compares the input's bytes and the complete
// folder listing, whether the job was refused or written. Only after that do the two outcomes
// part: a refusal is checked by its message, a written job by the content of its files.
TEST_P(ConvertPaths, NeverChangeTheInputNorLeaveATemporary)
{
    const PathCase& c = GetParam();
    JobFolder setup;
    const std::string original = ReadFile(setup.input);
    std::vector<std::string> arguments{"convert", setup.input.string(), "--quiet"};
    const std::vector<std::string> rest = c.arrange(setup);
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    const RunResult result = RunHost(arguments);

    EXPECT_EQ(ReadFile(setup.input), original) << "the input is never changed";
    std::vector<std::string> expected = c.after;
    expected.push_back("in.xps");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(setup.folder.path()), expected);
    if (c.outcome == Outcome::Refused) {
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err.rfind("quilvane: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        return;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& name : c.after) {
        const fs::path path = setup.folder / name;
        // Asked first, because reading through the link would hide whether it is still one.
        if (fs::is_symlink(path)) {
            EXPECT_TRUE(IsZip(ReadFile(fs::canonical(path)))) << "the link's file is the package";
        } else if (name.ends_with(".json") || name == "R") {
            EXPECT_EQ(nlohmann::json::parse(ReadFile(path))["status"], "ok");
        } else if (name != "R.part") {
            EXPECT_TRUE(IsZip(ReadFile(path))) << name;
        }
    }
    if (fs::exists(setup.folder / "R.part")) {
        EXPECT_EQ(ReadFile(setup.folder / "R.part"), original);
    }
}

// The messages are fragments to be found in the error line, some of them the system's own error
// texts. Names in the lists may stand in any order.
INSTANTIATE_TEST_SUITE_P(
    Names, ConvertPaths,
    testing::Values(
        PathCase{"ReportIsInput", ReportIsInput, Outcome::Refused, {}, "--report"},
        PathCase{"TraceIsInput", TraceIsInput, Outcome::Refused, {}, "--trace"},
        PathCase{"OutputThroughSymlink", OutputThroughSymlink, Outcome::Refused, {"link.xps"}, "the input"},
        PathCase{"OutputThroughHardLink", OutputThroughHardLink, Outcome::Refused, {"hard.xps"}, "the input"},
        PathCase{"ReportThroughSymlinkToInput", ReportThroughSymlinkToInput, Outcome::Refused, {"r.json"}, "the input"},
        PathCase{"ReportIsOutput", ReportIsOutput, Outcome::Refused, {}, "the same file as -o"},
        PathCase{"ReportInMissingFolder", ReportInMissingFolder, Outcome::Refused, {}, "No such file or directory"},
        PathCase{"OutputIsFolder", OutputIsFolder, Outcome::Refused, {}, "Is a directory"},
        PathCase{"ReportBesideInputNamedLikeATemporary",
                 ReportBesideInputNamedLikeATemporary,
                 Outcome::Written,
                 {"R", "R.part", "out.xps"},
                 ""},
        PathCase{"ReplacesAnOldOutput", ReplacesAnOldOutput, Outcome::Written, {"out.xps", "r.json"}, ""},
        PathCase{
            "LinkKeepsPointingAtItsFile", LinkKeepsPointingAtItsFile, Outcome::Written, {"link.xps", "target.xps"}, ""},
        PathCase{"LongestName", LongestName, Outcome::Written, {std::string(251, 'n') + ".xps"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO and a character device are written in place as streams, never replaced; a link to
// one (as /dev/stdout is) stays a link.
TEST(ConvertStreams, FifoThroughALinkGetsThePackageAndBothStay)
{
    JobFolder setup;
    const fs::path fifo = setup.folder / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("out.fifo", setup.folder / "stdout");
    // Opening a FIFO waits for the other end, so the reader must run before the host starts. A
    // deferred task would begin only at get(), after RunHost, and neither side would get on. The
    // read ends when the host closes the FIFO.
    std::future<std::string> reader = std::async(std::launch::async, [&fifo] { return ReadFile(fifo); });
    const RunResult result = RunHost({"convert", setup.input.string(), "-o", setup("stdout"), "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(IsZip(reader.get()));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(setup.folder / "stdout"));
    EXPECT_EQ(Names(setup.folder.path()), (std::vector<std::string>{"in.xps", "out.fifo", "stdout"}));
}

TEST(ConvertStreams, CharacterDeviceTakesPackageAndReportAndStays)
{
    JobFolder setup;
    // A null device of our own, inside the test's folder.
    const fs::path device = setup.folder / "null";
    // Making a device node needs privileges, so the test is skipped where they are lacking.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a character device here: " << std::strerror(errno);
    }
    // Output and report may share a device, although the same regular file for both is refused, as
    // the ReportIsOutput case shows.
    const RunResult result =
        RunHost({"convert", setup.input.string(), "-o", device.string(), "--report", device.string(), "--quiet"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device was not replaced";
    EXPECT_EQ(Names(setup.folder.path()), (std::vector<std::string>{"in.xps", "null"}));
}

// A file system that fills up: the job fails with the system's reason and leaves nothing.
TEST(ConvertStreams, FullFileSystemLeavesNothing)
{
    JobFolder setup;
    const fs::path small = setup.folder / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // The report goes outside the small file system, so there is room to write down the failure.
    const RunResult result = RunHost({"convert", setup.input.string(), "-o", (small / "out.xps").string(), "--report",
                                      (setup.folder / "r.json").string(), "--quiet"});
    // Listed before unmounting: afterwards the path shows the empty folder underneath and the
    // check would prove nothing. Unmounting comes before the checks so that the test's folder can
    // be removed.
    const std::vector<std::string> left = Names(small);
    umount(small.c_str());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(nlohmann::json::parse(ReadFile(setup.folder / "r.json"))["status"], "failed")
        << "the report of a failed job says so";
}

struct StopCase {
    const char* name;
    int signal;
    // Counted from the start of the process when underWay is false.
    int delayMs;
    bool underWay;  // the delay counts from when the job's outputs are open
};

// Waits until the process holds a file in the folder (the output's unnamed scratch): from
// then on the job is under way. False after ten seconds.
bool WaitForScratchIn(pid_t pid, const fs::path& folder)
{
    // The links in /proc hold resolved paths, so the folder is resolved as well. The final slash
    // keeps a sibling folder whose name merely begins the same from matching.
    const std::string prefix = fs::canonical(folder).string() + "/";
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // With an error code, a descriptor folder that cannot be opened gives an empty loop
        // instead of an exception, and the next attempt tries again.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            std::error_code ignored;
            // A descriptor can be closed between listing and reading it; the target is then empty
            // and does not match.
            const std::string target = fs::read_symlink(entry.path(), ignored).string();
            const std::string name = target.rfind(prefix, 0) == 0 ? target.substr(prefix.size()) : std::string();
            // Linux adds "(deleted)" to the target of an open file that has no name. The other
            // test catches scratch files that do have one. The input, also open in this folder,
            // matches neither.
            if (name.rfind(".qv", 0) == 0 || name.find("(deleted)") != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class StoppedJob : public testing::TestWithParam<StopCase> {};

// A long job stopped at some point: SIGINT and SIGTERM end it with their status, no output,
// the report saying "stopped"; even SIGKILL leaves no temporary file.
TEST_P(StoppedJob, LeavesNoOutputAndNoTemporary)
{
    const StopCase& c = GetParam();
    TempDir folder;
    const fs::path input = folder / "long.xps";
    // Each page draws the photo at another size and so needs a conversion of its own, which keeps
    // the job busy beyond the longest delay of 400 ms.
    WriteManyPageJob(input, 800);
    const fs::path output = folder / "out.xps";
    const fs::path report = folder / "r.json";
    const fs::path errors = folder / "err.txt";
    // Started directly instead of through RunHost, because the test needs the process id while the
    // host is running. The first entry is the program's own name, as argv requires.
    std::vector<std::string> arguments{QV_HOST_PATH,          "convert",  input.string(),  "-o",
                                       output.string(),       "--report", report.string(), "--set",
                                       "JobResConversion=ON", "--quiet"};
    // The pointers lead into the strings of arguments, which must not change until the process has
    // been spawned. The list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QV_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (c.underWay) {
        EXPECT_TRUE(WaitForScratchIn(pid, folder.path()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    kill(pid, c.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = ReadFile(errors);
    // Removed before any listing, since this file belongs to the test and not to the host.
    fs::remove(errors);

    EXPECT_FALSE(fs::exists(output));
    // SIGKILL cannot be caught, so no cleanup code runs and no report is written. Scratch files
    // can vanish only because the system drops an unnamed file when its last descriptor closes.
    if (c.signal == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"long.xps"})) << "no temporary survives";
        return;
    }
    if (!c.underWay && WIFSIGNALED(status)) {
        // Before the job is under way the signal's own action ends the process, as for any
        // command; nothing had been written yet.
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"long.xps"}));
        return;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the host handles the signal itself";
    // The shell's convention for a command ended by a signal: 130 for SIGINT (2) and 143 for
    // SIGTERM (15).
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << err;
    EXPECT_EQ(err, "quilvane: stopped\n");
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"long.xps", "r.json"}));
    const auto json = nlohmann::json::parse(ReadFile(report));
    EXPECT_EQ(json["status"], "stopped");
    EXPECT_TRUE(json["output"].is_null());
}

// 30 ms after the start the host may or may not have its handlers in place, so the AtStart cases
// accept either ending. The cases that are under way must end through the host's own handling.
INSTANTIATE_TEST_SUITE_P(Signals, StoppedJob,
                         testing::Values(StopCase{"InterruptAtStart", SIGINT, 30, false},
                                         StopCase{"InterruptAsTheJobStarts", SIGINT, 0, true},
                                         StopCase{"InterruptMidJob", SIGINT, 400, true},
                                         StopCase{"TerminateAtStart", SIGTERM, 30, false},
                                         StopCase{"TerminateMidJob", SIGTERM, 400, true},
                                         StopCase{"KillAtStart", SIGKILL, 30, false},
                                         StopCase{"KillMidJob", SIGKILL, 400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A FIFO that nobody reads is waited for, as a shell redirection would, but a stop ends the
// wait: the FIFO stays, the report says "stopped".
TEST(ConvertStreams, FifoWithoutAReaderCanBeStopped)
{
    TempDir folder;
    fs::copy_file(qvtest::ExampleJob(), folder / "in.xps");
    const fs::path fifo = folder / "out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> arguments{QV_HOST_PATH,  "convert",  (folder / "in.xps").string(), "-o",
                                       fifo.string(), "--report", (folder / "r.json").string(), "--quiet"};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QV_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
    // The FIFO does not count as scratch, so what is found here belongs to the report.
    EXPECT_TRUE(WaitForScratchIn(pid, folder.path())) << "the report is open";
    // Gives the host time to get from opening the report to waiting for the FIFO's reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    // Polls for up to about ten seconds instead of blocking in waitpid, so a host that ignores the
    // stop fails the test rather than hanging it.
    for (int attempt = 0; attempt < 1000 && !ended; ++attempt) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        // The process is killed and reaped before FAIL leaves the function, so it does not outlive
        // the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the stop did not end the wait for a reader";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(folder / "r.json"))["status"], "stopped");
    // The full listing shows that the FIFO and the report are there and that no scratch file
    // remains.
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"in.xps", "out.fifo", "r.json"}));
}

}  // namespace
