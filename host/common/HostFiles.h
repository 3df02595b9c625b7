// The files a command line names: what it reads (bounded, with the system's reason when it
// cannot), the job package on standard input, and the check that no output overwrites an
// input or another output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv/outputfile.h"

namespace quilvane::host {

// The largest file an option names for reading whole (a print ticket, a pipeline
// configuration): far beyond any real one, small enough to hold in memory.
inline constexpr std::uint64_t kLargestOptionFile = std::uint64_t{16} << 20;

// Reads a whole file ("-" is standard input) of at most `limit` bytes. False with a one-line
// reason naming the file, the system's reason, or the limit and the option it belongs to.
bool ReadBoundedFile(const std::string& path, std::uint64_t limit, const std::string& option, std::string& bytes,
                     std::string& problem);

// The job package a command reads. A named file is opened here, so a missing file or a
// folder says why; "-" (standard input), a FIFO or a device is spooled to an unnamed
// temporary file (the package needs random access) of at most `limit` bytes.
class InputPackage {
public:
    InputPackage() = default;
    ~InputPackage();
    InputPackage(const InputPackage&) = delete;
    InputPackage& operator=(const InputPackage&) = delete;

    bool Open(const std::string& name, std::uint64_t limit, std::string& problem);
    // The name to show ("standard input" for "-") and the path the package opens by.
    const std::string& Shown() const { return m_shown; }
    const std::string& Path() const { return m_path; }
    std::uint64_t Size() const { return m_size; }

private:
    bool Spool(int fd, std::uint64_t limit, std::string& problem);

    std::string m_shown;
    std::string m_path;
    std::uint64_t m_size = 0;
    int m_spool = -1;
};

// A name an option gives, for the check below: which option it came from and the name.
struct NamedFile {
    std::string option;  // "the input", "-o", "--report", "--trace", "--ticket" ...
    std::string path;
};

// False with a one-line reason when an output names an input or another output (compared
// by device and inode, through links, so a link or a second name of the input counts).
// Character devices may take more than one output (two reports to /dev/null are fine), but
// "-" may be given only once.
bool CheckOutputsApart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                       std::string& problem);

// Why the temporary folder cannot take the job's spool files ("" when it can): a probe write,
// for failures that reach the host only as a code.
std::string TemporaryFolderProblem();

// "/proc/self/fd/N": a path by which the platform can open an open descriptor's file.
std::string DescriptorPath(int fd);

}  // namespace quilvane::host
