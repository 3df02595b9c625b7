/*
 * Gives the test suites temporary folders, child processes and whole-file reading and writing. Run
 * ties these together: it sends the child's output to files in a folder of its own, waits for the
 * child to end, then reads the files back. Setup failures of folders and written files throw,
 * while a program that cannot be started is reported in the RunResult.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qvtest {

TempDir::TempDir()
{
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // create_directory returns false when the folder already exists, so a name that is taken
        // leads to another attempt, and the object only ever owns a folder it made itself.
        auto candidate = std::filesystem::temp_directory_path() / ("qvtest-" + std::to_string(device()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

RunResult Run(const std::string& program, const std::vector<std::string>& arguments)
{
    // Files, unlike pipes, cannot fill up and block a child that writes a lot before anyone reads.
    // The folder goes when this function returns, so the output must be read before that.
    TempDir capture;
    auto outPath = capture / "out";
    auto errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // The pointers borrow from program and arguments, which outlive the spawn call. The list needs
    // the program first and a null pointer last.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    // The exit code stays at -1 here, which tells a failed start from a child's own exit status.
    if (rc != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exits with 3 gives 3; one killed by signal 9 gives 128 + 9 = 137, as shells
    // report it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

RunResult RunHost(const std::vector<std::string>& arguments) { return Run(QV_HOST_PATH, arguments); }

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::filesystem::path SharedDir() { return std::filesystem::path(QV_SHARED_DIR); }

bool RunningOnWine() { return false; }

}  // namespace qvtest
