// Files that a command writes where its user named them. The content goes to an unnamed
// scratch file first, so nothing appears under the target's name before the commit and no
// temporary can outlive the process. At the commit a regular (or missing) target is replaced
// atomically; a target that exists and is not a regular file (a FIFO, a terminal, a character
// device, standard output given as "-") receives the bytes in place, as a stream, and is
// never replaced.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/base.h"

namespace qv {

// Which file a name stands for, through symbolic links: an existing file's device and inode;
// for a name that does not exist yet, its folder's device and inode and the last segment.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string missingName;  // empty for a file that exists
    bool operator==(const FileIdentity& other) const = default;
};

// The identity of a file to read ("-" is standard input); false with the system's reason.
QV_API bool IdentifyFile(const std::string& path, FileIdentity* identity, std::string* problem);
// The identity of the file an output name would write ("-" is standard output), without
// opening anything; false with the system's reason when it cannot be written at all.
QV_API bool IdentifyOutput(const std::string& path, FileIdentity* identity, std::string* problem);
// An unnamed read-write file in the temporary folder, gone when closed; -1 with a reason.
QV_API int OpenScratchFile(std::string* problem);

class QV_API OutputFile {
public:
    enum class Kind { Replace, Stream };

    // "-" is standard output. Null with a one-line reason (naming the path and the system's
    // reason) when the target cannot be written: a folder, a missing folder, no permission.
    static std::unique_ptr<OutputFile> Open(const std::string& path, std::string* problem);
    // The same, except that a FIFO nobody reads yet is not waited for: null with *noReader
    // set, so the caller can wait in its own way (and stay stoppable) and try again.
    static std::unique_ptr<OutputFile> Open(const std::string& path, std::string* problem, bool* noReader);
    // A scratch file with no target, for content that is made and thrown away; it cannot
    // be committed.
    static std::unique_ptr<OutputFile> OpenScratch(std::string* problem);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Name() const { return m_name; }
    Kind GetKind() const { return m_kind; }
    const FileIdentity& Identity() const { return m_identity; }
    // The scratch file: read-write, seekable, empty at first. Write the content here.
    int Descriptor() const { return m_scratch; }
    // Appends to the scratch file; false with a reason naming the target.
    bool Write(const void* bytes, std::size_t size, std::string* problem);

    // Commits this output alone; see CommitOutputs.
    bool Commit(std::string* problem);
    // Drops the content; the target stays as it was.
    void Discard() noexcept;

private:
    OutputFile() = default;
    friend bool CommitOutputs(const std::vector<OutputFile*>& outputs, std::string* problem);
    bool WriteStream(std::string* problem);
    bool LinkTemporary(std::string* problem);
    bool RenameIntoPlace(std::string* problem);
    void DropTemporary() noexcept;

    std::string m_name;
    Kind m_kind = Kind::Replace;
    FileIdentity m_identity;
    int m_scratch = -1;
    int m_stream = -1;         // Stream: the target, open for writing
    int m_folder = -1;         // Replace: the folder the target is in
    std::string m_folderPath;  // for messages and the named fallback
    std::string m_targetName;  // Replace: the last segment, after links
    std::string m_temporary;   // a named temporary in m_folder while one exists
    bool m_unnamed = false;    // the scratch has no name (it is linked in at the commit)
    bool m_done = false;
};

// Commits outputs together: streams first, then every replaced target is linked under a
// short temporary name beside it, and only when all of that worked are they renamed into
// place. When a step fails no replaced target changes and no temporary is left. Every
// output is finished afterwards (committed or discarded).
QV_API bool CommitOutputs(const std::vector<OutputFile*>& outputs, std::string* problem);

}  // namespace qv
