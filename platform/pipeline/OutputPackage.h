// The output package: parts written in send order as they are sent, each name once,
// unchanged input parts copied without inflating them, the content types written at the
// end, and the file committed to the target only when the job is kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NameSet.h"
#include "Parts.h"
#include "Spool.h"
#include "ZipWriter.h"
#include "qv/result.h"

namespace qv::pipeline {

class OutputPackage {
public:
    OutputPackage(const OutputPackage&) = delete;
    OutputPackage& operator=(const OutputPackage&) = delete;

    // Refuses an output equal to the input and a folder that cannot be written.
    static Status Create(const std::string& outputPath, const std::string& inputPath,
                         std::unique_ptr<OutputPackage>* package);
    // Into an output the caller opened and commits; Commit only completes the package in it.
    static Status Create(qv::OutputFile* output, const std::string& inputPath, std::unique_ptr<OutputPackage>* package);

    const std::shared_ptr<Spool>& GetSpool() const { return m_spool; }
    bool Has(std::string_view name) const;
    // Adds a part once; a second part of the same name is left out (false in *added).
    Status AddPart(const std::string& name, const std::string& contentType, const PartContent& content,
                   bool* added = nullptr);
    Status AddGenerated(const std::string& name, const std::string& contentType, const std::string& bytes);
    // Claims a name whose bytes are known only at the end (document lists, package
    // relationships); AddReserved writes them then.
    void Reserve(const std::string& name, const std::string& contentType);
    Status AddReserved(const std::string& name, const std::string& bytes);
    // size: the bytes bytes will yield.
    Status AddReserved(const std::string& name, ByteSource& bytes, std::uint64_t size);

    // Once every part is in (only reserved ones follow): the names written are let go, as the
    // job's end needs their room for deflating the long lists; AddPart fails after it.
    void EndParts();

    // Writes [Content_Types].xml and the central directory, then commits the file (unless
    // the caller commits it).
    Status Commit();
    void Discard();

private:
    OutputPackage() = default;
    static Status Begin(std::unique_ptr<OutputPackage>* made);
    void NoteType(const std::string& name, const std::string& contentType);

    std::unique_ptr<ZipWriter> m_writer;
    std::shared_ptr<Spool> m_spool;
    // Fails once the set of names could not read a name back.
    Status NamesReadable() const;

    // PartKey of every part written (read back from the writer's directory) or reserved.
    NameSet m_keys;
    bool m_partsEnded = false;
    std::map<std::string, std::string> m_defaults;  // lower-case extension -> the first type seen
    std::vector<std::pair<std::string, std::string>> m_overrides;
};

// Copies a stream that is not one of ours into the spool.
Status SpoolStream(IPrintReadStream* stream, const std::shared_ptr<Spool>& spool, PartContent* content);

}  // namespace qv::pipeline
