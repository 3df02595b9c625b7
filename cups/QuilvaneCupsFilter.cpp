// quilvane-cups: the CUPS filter. CUPS runs it as
//   quilvane-cups job-id user title copies options [file]
// with the job in FILE or on standard input; the converted job goes to standard output and
// the messages to standard error as CUPS reads them (ERROR:, WARNING:, INFO:, DEBUG:).
// It runs the installed quilvane host on the job; the print-ticket settings come from the
// job's options and the queue's PPD (CupsOptionMap).
#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CupsOptionMap.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quilvane::cups::MapCupsOptions;

// CUPS treats any status but 0 as a failed job.
constexpr int kJobFailed = 1;

volatile sig_atomic_t g_stopRequested = 0;
volatile sig_atomic_t g_child = 0;

// CUPS cancels a job with SIGTERM: pass it on to the host, which leaves no output behind.
void OnTerminate(int)
{
    g_stopRequested = 1;
    if (g_child > 0) {
        kill(static_cast<pid_t>(g_child), SIGTERM);
    }
}

void Message(const char* level, const std::string& text) { std::fprintf(stderr, "%s: %s\n", level, text.c_str()); }

// The host, found from the filter's own place in the installed tree, unless the print
// server's environment names one (cupsd.conf: SetEnv QUILVANE_HOST /path/to/quilvane).
fs::path HostProgram()
{
    if (const char* configured = std::getenv("QUILVANE_HOST"); configured != nullptr && *configured != '\0') {
        return configured;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / QV_FILTER_TO_BINDIR / "quilvane").lexically_normal();
}

// A work folder under CUPS's TMPDIR, removed with everything in it.
class WorkFolder {
public:
    bool Create(std::string& problem)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilvane-cups-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            problem = "cannot create a work folder in " + fs::path(pattern).parent_path().string() + ": " +
                      std::strerror(errno);
            return false;
        }
        m_path = pattern;
        return true;
    }
    ~WorkFolder()
    {
        std::error_code error;
        if (!m_path.empty()) fs::remove_all(m_path, error);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies one descriptor to another; false with errno set on a read or write failure.
bool CopyStream(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

// The job's options applied to the queue's PPD: a PPD option reads the marked choice (the
// job's, else the queue's default); anything else reads the job's option.
class JobOptions {
public:
    JobOptions(const char* text, const char* ppdPath)
    {
        m_count = cupsParseOptions(text, 0, &m_options);
#pragma GCC diagnostic push
        // The PPD interface is what CUPS hands its filters; CUPS 2 marks it deprecated but ships it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (ppdPath != nullptr && *ppdPath != '\0') {
            m_ppd = ppdOpenFile(ppdPath);
            if (m_ppd != nullptr) {
                ppdMarkDefaults(m_ppd);
                cupsMarkOptions(m_ppd, m_count, m_options);
            }
        }
#pragma GCC diagnostic pop
    }
    ~JobOptions()
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (m_ppd != nullptr) ppdClose(m_ppd);
#pragma GCC diagnostic pop
        cupsFreeOptions(m_count, m_options);
    }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    bool PpdFailed(const char* ppdPath) const { return ppdPath != nullptr && *ppdPath != '\0' && m_ppd == nullptr; }

    std::optional<std::string> Lookup(const std::string& name) const
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (m_ppd != nullptr && ppdFindOption(m_ppd, name.c_str()) != nullptr) {
            const ppd_choice_t* choice = ppdFindMarkedChoice(m_ppd, name.c_str());
            if (choice != nullptr) return std::string(choice->choice);
            return std::nullopt;
        }
#pragma GCC diagnostic pop
        if (const char* value = cupsGetOption(name.c_str(), m_count, m_options); value != nullptr) {
            return std::string(value);
        }
        return std::nullopt;
    }

    std::string Pdl() const
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (m_ppd != nullptr) {
            const ppd_attr_t* attribute = ppdFindAttr(m_ppd, quilvane::cups::kPdlKeyword, nullptr);
            if (attribute != nullptr && attribute->value != nullptr && *attribute->value != '\0') {
                return attribute->value;
            }
        }
#pragma GCC diagnostic pop
        return quilvane::cups::kDefaultPdl;
    }

private:
    int m_count = 0;
    cups_option_t* m_options = nullptr;
    ppd_file_t* m_ppd = nullptr;
};

// Runs the host with its standard error in a file; the exit status, or -1 with errno.
int RunHost(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& errors)
{
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> owned = arguments;
    for (auto& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    g_child = pid;
    if (g_stopRequested) kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    g_child = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the report says about the job, as status lines for the queue.
void ReportSummary(const fs::path& reportPath)
{
    std::ifstream in(reportPath);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    if (!report.is_object() || !report.contains("job")) return;
    for (const auto& warning : report.value("warnings", nlohmann::json::array())) {
        if (warning.is_string()) Message("WARNING", "quilvane: " + warning.get<std::string>());
    }
    const auto& job = report["job"];
    std::ostringstream text;
    text << "quilvane: " << job.value("pages_converted", 0) << " of " << job.value("pages", 0) << " pages converted, "
         << job.value("images_converted", 0) << " new images";
    Message("INFO", text.str());
}

int RunFilter(int argc, char** argv)
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kJobFailed;
    }
    const char* ppdPath = std::getenv("PPD");
    const JobOptions options(argv[5], ppdPath);
    if (options.PpdFailed(ppdPath)) {
        Message("ERROR", std::string("quilvane: cannot read the queue's PPD ") + ppdPath);
        return kJobFailed;
    }
    const quilvane::cups::TicketSettings ticket =
        MapCupsOptions([&](const std::string& name) { return options.Lookup(name); });
    if (!ticket.problem.empty()) {
        Message("ERROR", "quilvane: " + ticket.problem);
        return kJobFailed;
    }

    std::string problem;
    WorkFolder work;
    if (!work.Create(problem)) {
        Message("ERROR", "quilvane: " + problem);
        return kJobFailed;
    }
    fs::path input;
    if (argc == 7) {
        input = argv[6];
    } else {
        // The host reads a package by random access, so a job on a pipe is spooled first.
        input = work.path() / "job.xps";
        const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool copied = fd >= 0 && CopyStream(STDIN_FILENO, fd);
        const int copyError = errno;
        if (fd >= 0 && close(fd) != 0 && copied) {
            Message("ERROR", std::string("quilvane: cannot spool the job: ") + std::strerror(errno));
            return kJobFailed;
        }
        if (!copied) {
            Message("ERROR", std::string("quilvane: cannot spool the job: ") + std::strerror(copyError));
            return kJobFailed;
        }
    }

    const fs::path output = work.path() / "converted.xps";
    const fs::path report = work.path() / "report.json";
    const fs::path errors = work.path() / "errors.txt";
    std::vector<std::string> arguments = {"convert",       input.string(), "-o",    output.string(), "--report",
                                          report.string(), "--quiet",      "--pdl", options.Pdl()};
    if (const char* printer = std::getenv("PRINTER"); printer != nullptr && *printer != '\0') {
        arguments.insert(arguments.end(), {"--printer", printer});
    }
    for (const auto& setting : ticket.settings) {
        arguments.insert(arguments.end(), {"--set", setting});
    }
    const fs::path host = HostProgram();
    std::string commandLine = host.string();
    for (const auto& argument : arguments)
        commandLine += " " + argument;
    Message("DEBUG", "quilvane: running " + commandLine);

    const int status = RunHost(host, arguments, errors);
    if (status < 0) {
        Message("ERROR", "quilvane: cannot run " + host.string() + ": " + std::strerror(errno));
        return kJobFailed;
    }
    if (g_stopRequested) {
        Message("INFO", "quilvane: job stopped");
        return kJobFailed;
    }
    // CUPS shows the last ERROR: line as the queue's state, so the host's own reason comes last.
    if (status != 0) {
        Message("DEBUG", "quilvane: the host exited with status " + std::to_string(status));
    }
    std::ifstream errorText(errors);
    std::string line;
    bool said = false;
    while (std::getline(errorText, line)) {
        if (!line.empty()) {
            Message(status == 0 ? "WARNING" : "ERROR", line);
            said = true;
        }
    }
    if (status != 0) {
        if (!said) Message("ERROR", "quilvane: the conversion failed (exit status " + std::to_string(status) + ")");
        return kJobFailed;
    }
    ReportSummary(report);

    const int fd = open(output.c_str(), O_RDONLY);
    if (fd < 0 || !CopyStream(fd, STDOUT_FILENO)) {
        Message("ERROR", std::string("quilvane: cannot send the converted job: ") + std::strerror(errno));
        if (fd >= 0) close(fd);
        return kJobFailed;
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away fails the write with EPIPE, reported like any other failure.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    return RunFilter(argc, argv);
}
