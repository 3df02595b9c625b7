/*
 * Reads the files a command line names and checks its outputs before anything is written.
 * ReadBoundedFile and InputPackage share OpenForReading and ReadUpTo: the first collects bytes in
 * memory, the second copies input that cannot seek into a scratch file. A regular package file is
 * only opened and measured, then left to be reopened by its path. CheckOutputsApart compares file
 * identities, not names, and has to run before any output is opened for writing.
 */
#include "common/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quilvane::host {

namespace {

// For messages only; opening and comparing use the name as given.
std::string ShownName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

std::string Reason(int error) { return std::strerror(error); }

// Reads everything from fd into `sink` (a string or a file), at most limit bytes; false with
// errno set, or with *tooLarge when there was more.
template <typename Sink>
bool ReadUpTo(int fd, std::uint64_t limit, bool* tooLarge, std::uint64_t* total, Sink sink)
{
    std::string buffer(1 << 16, '\0');
    *tooLarge = false;
    *total = 0;
    for (;;) {
        // A read may return less than the buffer holds, as pipes often do; only zero means the
        // end.
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        // The total stays within the limit, so this subtraction cannot wrap, where adding got to
        // the total could. With a limit of 100 and 90 read, 10 more bytes pass and 11 fail. The
        // block that crosses the limit does not reach the sink.
        if (static_cast<std::uint64_t>(got) > limit - *total) {
            *tooLarge = true;
            return false;
        }
        *total += static_cast<std::uint64_t>(got);
        // A sink that fails leaves its own errno for the caller to report.
        if (!sink(buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

// Opens a file to read; a folder fails as such, not later as a strange format.
int OpenForReading(const std::string& path, std::string& problem)
{
    if (path == "-") {
        // A duplicate, so the caller can close its descriptor without closing standard input; 3
        // keeps it clear of the standard descriptors. On failure only errno is set, and the
        // callers word the problem if it is still empty, so they must be given an empty one.
        return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    int error = fd < 0 ? errno : 0;
    // Opening a folder read-only succeeds, so it has to be recognised here.
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = EISDIR;
    }
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        problem = "cannot open " + path + ": " + Reason(error);
        return -1;
    }
    return fd;
}

// Uses the largest unit that divides the limit exactly, so nothing is rounded: 10485760 is "10M",
// 1.5 GiB is "1536M" and 1500 is "1500 bytes".
std::string LimitText(std::uint64_t limit)
{
    if (limit % (1u << 30) == 0) return std::to_string(limit >> 30) + "G";
    if (limit % (1u << 20) == 0) return std::to_string(limit >> 20) + "M";
    if (limit % (1u << 10) == 0) return std::to_string(limit >> 10) + "K";
    return std::to_string(limit) + " bytes";
}

}  // namespace

// The path works only while fd stays open, which is why InputPackage keeps its scratch descriptor.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string TemporaryFolderProblem()
{
    std::string problem;
    const int fd = qv::OpenScratchFile(&problem);
    if (fd < 0) {
        return problem;
    }
    // Creating a file can succeed on a full disk, so 64 KiB is really written.
    const std::string probe(1 << 16, '\0');
    const ssize_t put = write(fd, probe.data(), probe.size());
    // A short write sets no errno and is taken as a full disk. The value is saved before close can
    // change it.
    const int error = put < 0 ? errno : ENOSPC;
    close(fd);
    if (put == static_cast<ssize_t>(probe.size())) {
        return {};
    }
    const char* folder = std::getenv("TMPDIR");
    return std::string("cannot write a temporary file in ") + (folder != nullptr && *folder != '\0' ? folder : "/tmp") +
           ": " + Reason(error);
}

bool ReadBoundedFile(const std::string& path, std::uint64_t limit, const std::string& option, std::string& bytes,
                     std::string& problem)
{
    const int fd = OpenForReading(path, problem);
    if (fd < 0) {
        if (problem.empty()) {
            problem = "cannot open " + ShownName(path) + ": " + Reason(errno);
        }
        return false;
    }
    bytes.clear();
    bool tooLarge = false;
    std::uint64_t total = 0;
    const bool read = ReadUpTo(fd, limit, &tooLarge, &total, [&bytes](const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    });
    // Saved before close, which may overwrite errno. On failure bytes can hold the part read so
    // far.
    const int error = errno;
    close(fd);
    if (tooLarge) {
        problem = ShownName(path) + ": larger than the limit of " + LimitText(limit) + " for " + option;
        return false;
    }
    if (!read) {
        problem = "cannot read " + ShownName(path) + ": " + Reason(error);
        return false;
    }
    return true;
}

InputPackage::~InputPackage()
{
    // Closing the scratch file ends the use of Path() for spooled input, so this object must
    // outlive the package opened from it.
    if (m_spool >= 0) {
        close(m_spool);
    }
}

// Meant for one call per object, since a second spool would replace the first descriptor without
// closing it.
bool InputPackage::Open(const std::string& name, std::uint64_t limit, std::string& problem)
{
    m_shown = ShownName(name);
    const int fd = OpenForReading(name, problem);
    if (fd < 0) {
        if (problem.empty()) {
            problem = "cannot open " + m_shown + ": " + Reason(errno);
        }
        return false;
    }
    struct stat info {};
    // The limit is not applied to a regular file here. Standard input is spooled even when it is
    // redirected from one.
    if (name != "-" && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_size = static_cast<std::uint64_t>(info.st_size);
        close(fd);
        m_path = name;
        return true;
    }
    // Standard input, a FIFO or a device is read once, into a scratch file the package can
    // seek in.
    const bool spooled = Spool(fd, limit, problem);
    close(fd);
    return spooled;
}

bool InputPackage::Spool(int fd, std::uint64_t limit, std::string& problem)
{
    m_spool = qv::OpenScratchFile(&problem);
    if (m_spool < 0) {
        return false;
    }
    bool tooLarge = false;
    // The running total goes straight into m_size, so Size() is the number of bytes spooled.
    const bool read = ReadUpTo(fd, limit, &tooLarge, &m_size, [this](const char* data, std::size_t size) {
        // write may take only part of the block, so the rest is offered again until none is left.
        while (size > 0) {
            const ssize_t put = write(m_spool, data, size);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                return false;
            }
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    });
    if (tooLarge) {
        problem = m_shown + ": larger than the limit of " + LimitText(limit) + " for --max-total-bytes";
        return false;
    }
    if (!read) {
        problem = "cannot read " + m_shown + ": " + Reason(errno);
        return false;
    }
    // Opening this path gives a fresh offset at the start, although m_spool itself now stands at
    // the end.
    m_path = DescriptorPath(m_spool);
    return true;
}

bool CheckOutputsApart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                       std::string& problem)
{
    // The pointers refer to elements of the caller's vectors, which outlive this call.
    struct Known {
        const NamedFile* file;
        qv::FileIdentity identity;
        bool characterDevice;
    };
    std::vector<Known> read;
    for (const NamedFile& input : inputs) {
        qv::FileIdentity identity;
        std::string ignored;
        // An input that cannot be found cannot be overwritten either; opening it says why.
        if (!input.path.empty() && qv::IdentifyFile(input.path, &identity, &ignored)) {
            // The device flag is not consulted for inputs: an output that is also an input is
            // refused even if it is a device.
            read.push_back({&input, identity, false});
        }
    }
    std::vector<Known> written;
    for (const NamedFile& output : outputs) {
        // An empty path means there is no file to compare.
        if (output.path.empty()) {
            continue;
        }
        qv::FileIdentity identity;
        if (!qv::IdentifyOutput(output.path, &identity, &problem)) {
            problem = output.option + ": " + problem;
            return false;
        }
        for (const Known& input : read) {
            if (input.identity == identity) {
                problem = output.option + " " + output.path + ": the same file as " + input.file->option +
                          (input.file->path == output.path ? std::string() : " " + ShownName(input.file->path)) +
                          "; nothing written";
                return false;
            }
        }
        struct stat info {};
        // Only a file that already exists can be a device, so a missing one is not looked up.
        const bool device =
            identity.missingName.empty() &&
            (output.path == "-" ? fstat(STDOUT_FILENO, &info) : stat(output.path.c_str(), &info)) == 0 &&
            S_ISCHR(info.st_mode);
        for (const Known& other : written) {
            const bool bothStandardOutput = output.path == "-" && other.file->path == "-";
            // Two reports to /dev/null pass because both are character devices; "-o a.xps --report
            // a.xps" fails. Two "-" fail even when standard output is a device.
            if (bothStandardOutput || (other.identity == identity && !(device && other.characterDevice))) {
                problem = output.option + " " + output.path + ": the same file as " + other.file->option +
                          (other.file->path == output.path ? std::string() : " " + other.file->path) +
                          "; nothing written";
                return false;
            }
        }
        written.push_back({&output, identity, device});
    }
    return true;
}

}  // namespace quilvane::host
