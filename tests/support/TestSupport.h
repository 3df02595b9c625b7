// Helpers shared by the test suites.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), capturing both output streams.
RunResult Run(const std::string& program, const std::vector<std::string>& arguments);

// Runs the built quilvane host.
RunResult RunHost(const std::vector<std::string>& arguments);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// The shared corpus beside the checkout; tests that need it skip when it is missing, all
// with this one message.
std::filesystem::path SharedDir();
inline constexpr const char* kNoSharedMessage = "needs the shared corpus and images beside the checkout (../shared)";

}  // namespace qvtest
