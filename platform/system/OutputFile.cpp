/*
 * Writes output files so that the target's name shows the new content only at the commit. Opening
 * resolves the name to either a regular file to replace or a stream, such as standard output or a
 * device, and gives both a scratch file that takes the writes. The commit copies a stream's
 * scratch to its descriptor; for a file it syncs the scratch, gives it a temporary name beside the
 * target and renames it over the target. Discarding closes the descriptors and removes a temporary
 * name that was not renamed, and the destructor does the same for an output that was never
 * committed.
 */
#include "qv/outputfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qv {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// Splits a path into its folder and last segment ("out.xps" is in ".").
void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    // The root is kept as a folder: "/out.xps" gives "/" and "out.xps". A path that ends in a
    // slash gives an empty name, which ResolveOutput refuses.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
        return;
    }
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
}

// Follows symbolic links to the name that is really written, so a link keeps pointing at its
// file after the commit. Leaves *path at the last name, existing or not.
bool FollowLinks(std::string* path, int* error)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path->c_str(), &info) != 0) {
            *error = errno;
            // A name that does not exist yet counts as success, but *error stays set;
            // ResolveOutput reads that as "not there".
            return *error == ENOENT || *error == ENOTDIR;  // the folder check says why
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        std::string target(4096, '\0');
        const ssize_t length = readlink(path->c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a result that fills the whole buffer is
        // taken as cut short and refused.
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            *error = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target counts from the folder of the link, not from the working directory:
        // "out/last.xps" pointing to "../v2.xps" becomes "out/../v2.xps".
        if (target.empty() || target[0] != '/') {
            std::string folder;
            std::string name;
            SplitPath(*path, &folder, &name);
            target = folder + "/" + target;
        }
        *path = target;
    }
    *error = ELOOP;
    // After 40 links the chain is taken for a loop, which also ends links that point at each
    // other.
    return false;
}

// A short random name: it fits beside any valid target name, however long that is.
std::string TemporaryName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long seed = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(clock());
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(seed >> (i * 3));
        }
    }
    std::string name = ".qv";
    for (unsigned char byte : random) {
        // sizeof counts the closing NUL, so one is taken off and 62 characters remain: byte 200
        // gives 200 % 62 = 14, the letter "o".
        name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    }
    return name;
}

// The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
// 022 the result is 0644.
mode_t CreationMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The errors that mean "no O_TMPFILE here"; a kernel that does not know the flag sees a folder
// opened for writing and answers EISDIR. Other errors, such as a missing permission, are reported
// instead of trying a named file.
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// An unnamed read-write file in `folder`; where the file system has none, a short named one
// (its name in *named). -1 with errno on failure.
int CreateScratch(const std::string& folder, std::string* named)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0 || !UnnamedUnsupported(errno)) {
        return fd;
    }
    // The root is left out of the prefix so that the pattern starts with one slash. mkostemp
    // writes the chosen name over the X's, and the caller must then unlink or rename that file.
    std::string pattern = (folder == "/" ? std::string() : folder) + "/.qvXXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    fchmod(fd, CreationMode());
    *named = pattern;
    return fd;
}

// On failure errno holds the reason, which callers put in their messages; part of the bytes may
// have been written by then.
bool WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t rc = write(fd, bytes, size);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (rc == 0) {
            errno = ENOSPC;  // nothing taken and no reason given
            return false;
        }
        // write may take fewer bytes than asked, for example on a pipe, so the loop goes on with
        // the rest.
        bytes += rc;
        size -= static_cast<std::size_t>(rc);
    }
    return true;
}

}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity* identity, std::string* problem)
{
    // stat follows links, so different names of one existing file get the same device and inode.
    struct stat info {};
    const int rc = path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
    if (rc != 0) {
        *problem = "cannot open " + (path == "-" ? std::string("standard input") : path) + ": " + Reason(errno);
        return false;
    }
    *identity = FileIdentity{info.st_dev, info.st_ino, {}};
    return true;
}

namespace {

// What an output name stands for, found without opening anything.
struct ResolvedOutput {
    OutputFile::Kind kind = OutputFile::Kind::Replace;
    bool exists = false;
    std::string real;  // the name after links
    std::string folder;
    std::string name;
    FileIdentity identity;
};

// The checks run before any output is opened, so a bad name fails early with a clear reason. For a
// stream, folder and name stay empty.
bool ResolveOutput(const std::string& path, ResolvedOutput* out, std::string* problem)
{
    const std::string shown = path == "-" ? std::string("standard output") : path;
    auto fail = [&](const std::string& what, int error) {
        *problem = what + ": " + Reason(error);
        return false;
    };
    if (path.empty()) {
        *problem = "an empty output name";
        return false;
    }
    struct stat info {};
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &info) != 0) {
            return fail("cannot write " + shown, errno);
        }
        out->kind = OutputFile::Kind::Stream;
        out->exists = true;
        out->identity = FileIdentity{info.st_dev, info.st_ino, {}};
        return true;
    }
    out->real = path;
    int error = 0;
    if (!FollowLinks(&out->real, &error)) {
        return fail("cannot write " + shown, error);
    }
    // error is 0 only when FollowLinks ended at something that exists.
    out->exists = error == 0 && stat(out->real.c_str(), &info) == 0;
    if (out->exists && S_ISDIR(info.st_mode)) {
        return fail("cannot write " + shown, EISDIR);
    }
    if (out->exists) {
        // Anything but a regular file is written in place, as a shell redirection would.
        out->kind = S_ISREG(info.st_mode) ? OutputFile::Kind::Replace : OutputFile::Kind::Stream;
        out->identity = FileIdentity{info.st_dev, info.st_ino, {}};
    }
    if (out->kind == OutputFile::Kind::Stream) {
        return true;
    }
    SplitPath(out->real, &out->folder, &out->name);
    // Reached by names that do not exist yet, such as "new/", where no file name is left after the
    // slash.
    if (out->name.empty() || out->name == "." || out->name == "..") {
        return fail("cannot write " + shown, EISDIR);
    }
    // A rename needs write permission on the folder only, so without this check a read-only target
    // would be replaced.
    if (out->exists && access(out->real.c_str(), W_OK) != 0) {
        return fail("cannot write " + shown, errno);
    }
    struct stat folder {};
    if (stat(out->folder.c_str(), &folder) != 0) {
        return fail("cannot write to the folder " + out->folder, errno);
    }
    if (!S_ISDIR(folder.st_mode)) {
        return fail("cannot write to the folder " + out->folder, ENOTDIR);
    }
    // A new file has no inode yet, so it is identified by its folder's device and inode plus its
    // name. "a.xps" and "./a.xps" thus get the same identity before either exists.
    if (!out->exists) {
        out->identity = FileIdentity{folder.st_dev, folder.st_ino, out->name};
    }
    return true;
}

std::string TemporaryFolder()
{
    std::error_code failure;
    const std::string folder = std::filesystem::temp_directory_path(failure).string();
    return failure ? std::string("/tmp") : folder;
}

}  // namespace

bool IdentifyOutput(const std::string& path, FileIdentity* identity, std::string* problem)
{
    ResolvedOutput resolved;
    if (!ResolveOutput(path, &resolved, problem)) {
        return false;
    }
    *identity = resolved.identity;
    return true;
}

int OpenScratchFile(std::string* problem)
{
    const std::string folder = TemporaryFolder();
    std::string named;
    const int fd = CreateScratch(folder, &named);
    if (fd < 0) {
        *problem = "cannot create a temporary file in " + folder + ": " + Reason(errno);
        return -1;
    }
    // With the name removed, the file lives only as long as its descriptor, and nothing is left
    // behind if the process dies. The caller must close the descriptor.
    if (!named.empty()) {
        unlink(named.c_str());
    }
    return fd;
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string* problem)
{
    return Open(path, problem, nullptr);
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string* problem, bool* noReader)
{
    if (noReader != nullptr) {
        *noReader = false;
    }
    ResolvedOutput resolved;
    if (!ResolveOutput(path, &resolved, problem)) {
        return nullptr;
    }
    std::unique_ptr<OutputFile> made(new OutputFile());
    made->m_name = path;
    made->m_kind = resolved.kind;
    made->m_identity = resolved.identity;
    const std::string shown = path == "-" ? std::string("standard output") : path;
    auto fail = [&](const std::string& what, int error) {
        *problem = what + ": " + Reason(error);
        return nullptr;
    };
    if (made->m_kind == Kind::Stream) {
        const int nonBlocking = noReader != nullptr ? O_NONBLOCK : 0;
        // Standard output is duplicated, to a number of 3 or above, so that closing m_stream later
        // leaves the process's own descriptor open.
        made->m_stream = path == "-" ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                                     : open(resolved.real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | nonBlocking);
        // Opening a FIFO for writing without blocking fails with ENXIO while nobody reads it. A
        // caller that passed noReader gets null with an empty problem and can try again; without
        // noReader the open waits for a reader.
        if (made->m_stream < 0 && errno == ENXIO && noReader != nullptr) {
            *noReader = true;  // a FIFO without a reader
            problem->clear();
            return nullptr;
        }
        if (made->m_stream < 0) {
            return fail("cannot write " + shown, errno);
        }
        // Non-blocking mode was wanted only for the open. Left on, a full pipe would make WriteAll
        // fail with EAGAIN instead of waiting.
        if (nonBlocking != 0 && path != "-") {
            fcntl(made->m_stream, F_SETFL, fcntl(made->m_stream, F_GETFL) & ~O_NONBLOCK);
        }
        // A stream's bytes are copied at the commit, so its scratch may be on another file system
        // than the target.
        made->m_scratch = OpenScratchFile(problem);
        if (made->m_scratch < 0) {
            return nullptr;
        }
        return made;
    }
    made->m_folderPath = resolved.folder;
    made->m_targetName = resolved.name;
    // Link, rename and unlink all go through this descriptor, so they reach the same folder even
    // if its path changes meanwhile. O_PATH suffices for that and needs no read permission on the
    // folder.
    made->m_folder = open(made->m_folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (made->m_folder < 0) {
        return fail("cannot write to the folder " + made->m_folderPath, errno);
    }
    // The scratch lives beside the target, so the commit only links and renames it.
    std::string named;
    made->m_scratch = CreateScratch(made->m_folderPath, &named);
    if (made->m_scratch < 0) {
        return fail("cannot write " + shown, errno);
    }
    // An unnamed scratch gets its name in LinkTemporary; a named one already has it, and
    // m_temporary keeps the last segment so that Discard can remove it.
    made->m_unnamed = named.empty();
    made->m_temporary = named.empty() ? std::string() : named.substr(named.find_last_of('/') + 1);
    return made;
}

std::unique_ptr<OutputFile> OutputFile::OpenScratch(std::string* problem)
{
    std::unique_ptr<OutputFile> made(new OutputFile());
    made->m_name = "a scratch file";
    // A stream without an m_stream: it can be written, but CommitOutputs refuses it for having no
    // target.
    made->m_kind = Kind::Stream;
    made->m_scratch = OpenScratchFile(problem);
    if (made->m_scratch < 0) {
        return nullptr;
    }
    return made;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::DropTemporary() noexcept
{
    if (!m_temporary.empty() && m_folder >= 0) {
        unlinkat(m_folder, m_temporary.c_str(), 0);
    }
    m_temporary.clear();
}

void OutputFile::Discard() noexcept
{
    // Must come before the descriptors are closed, since the unlink goes through m_folder. After a
    // commit m_done is already set and only the closing is left; a repeated call finds nothing to
    // do.
    if (!m_done) {
        DropTemporary();
    }
    m_done = true;
    for (int* fd : {&m_scratch, &m_stream, &m_folder}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

bool OutputFile::WriteStream(std::string* problem)
{
    std::string buffer(1 << 16, '\0');
    // pread keeps its own offset, so the copy starts at the first byte although the scratch's
    // position stands at the end after the writes.
    for (off_t offset = 0;;) {
        const ssize_t got = pread(m_scratch, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *problem = "cannot read back the output for " + m_name + ": " + Reason(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(m_stream, buffer.data(), static_cast<std::size_t>(got))) {
            *problem =
                "cannot write " + (m_name == "-" ? std::string("standard output") : m_name) + ": " + Reason(errno);
            return false;
        }
        offset += got;
    }
}

bool OutputFile::LinkTemporary(std::string* problem)
{
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing content.
    if (fsync(m_scratch) != 0) {
        *problem = "cannot write " + m_name + ": " + Reason(errno);
        return false;
    }
    if (!m_unnamed) {
        return true;  // already named beside the target
    }
    // linkat cannot replace an existing file, so the scratch gets a temporary name first and the
    // rename puts it over the target. The /proc link is followed to the open file itself.
    const std::string self = "/proc/self/fd/" + std::to_string(m_scratch);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName();
        int rc = linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) {
            rc = linkat(m_scratch, "", m_folder, name.c_str(), AT_EMPTY_PATH);  // no /proc
        }
        if (rc == 0) {
            m_temporary = name;
            return true;
        }
        // Only a name already taken is worth another try; other errors would come back each time.
        if (errno != EEXIST) {
            break;
        }
    }
    *problem = "cannot write " + m_name + ": " + Reason(errno);
    return false;
}

bool OutputFile::RenameIntoPlace(std::string* problem)
{
    // Both names are in the same folder, so the rename swaps the target in one step: a reader sees
    // the old file or the new one, never a part.
    if (renameat(m_folder, m_temporary.c_str(), m_folder, m_targetName.c_str()) != 0) {
        *problem = "cannot write " + m_name + ": " + Reason(errno);
        return false;
    }
    // The temporary name no longer exists, so Discard must not try to unlink it.
    m_temporary.clear();
    return true;
}

bool OutputFile::Commit(std::string* problem) { return CommitOutputs({this}, problem); }

bool OutputFile::Write(const void* bytes, std::size_t size, std::string* problem)
{
    // After a commit or a discard m_scratch is -1, and the write fails with EBADF.
    if (m_scratch < 0 || !WriteAll(m_scratch, static_cast<const char*>(bytes), size)) {
        *problem = "cannot write " + m_name + ": " + Reason(m_scratch < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

// Commits several outputs in phases, so that the steps likely to fail are over for all of them
// before the first target is replaced. On failure each output is discarded and cannot be used
// again; on success they are closed.
bool CommitOutputs(const std::vector<OutputFile*>& outputs, std::string* problem)
{
    auto discardAll = [&outputs] {
        for (OutputFile* output : outputs) {
            output->Discard();
        }
        return false;
    };
    for (OutputFile* output : outputs) {
        // A finished output has lost its m_stream too, so m_done is tested here to let it get the
        // message below instead.
        if (output->m_kind == OutputFile::Kind::Stream && output->m_stream < 0 && !output->m_done) {
            *problem = "a scratch file has no target";
            return discardAll();
        }
        if (output->m_done) {
            *problem = "the output " + output->m_name + " was already finished";
            return discardAll();
        }
    }
    // Streams go before the renames: if a pipe or device refuses the bytes, no target file has
    // been touched yet.
    for (OutputFile* output : outputs) {
        if (output->m_kind == OutputFile::Kind::Stream && !output->WriteStream(problem)) {
            return discardAll();
        }
    }
    for (OutputFile* output : outputs) {
        if (output->m_kind == OutputFile::Kind::Replace && !output->LinkTemporary(problem)) {
            return discardAll();
        }
    }
    bool ok = true;
    for (OutputFile* output : outputs) {
        // After a failed rename, ok keeps the remaining ones from running, and discardAll removes
        // their temporary names.
        if (output->m_kind == OutputFile::Kind::Replace && ok) {
            ok = output->RenameIntoPlace(problem);
        }
    }
    if (!ok) {
        return discardAll();
    }
    for (OutputFile* output : outputs) {
        output->m_done = true;
        output->Discard();
    }
    return true;
}

}  // namespace qv
