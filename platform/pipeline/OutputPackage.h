// The output package: parts added in send order, each name once, unchanged input parts
// copied without inflating them, content types written at the end, and the whole file
// written beside the target and renamed only when the job is kept.
#pragma once

#include <zip.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Parts.h"
#include "Spool.h"

namespace qv::pipeline {

class OutputPackage {
public:
    ~OutputPackage();
    OutputPackage(const OutputPackage&) = delete;
    OutputPackage& operator=(const OutputPackage&) = delete;

    // Refuses an output equal to the input and a folder that cannot be written.
    static Status Create(const std::string& outputPath, const std::string& inputPath,
                         std::unique_ptr<OutputPackage>* package);

    const std::shared_ptr<Spool>& GetSpool() const { return m_spool; }
    bool Has(std::string_view name) const;
    // Adds a part once; a second part of the same name is left out (false in *added).
    Status AddPart(const std::string& name, const std::string& contentType, const PartContent& content,
                   bool* added = nullptr);
    Status AddGenerated(const std::string& name, const std::string& contentType, const std::string& bytes);
    // A place in the send order for a part whose bytes are known only at the end.
    Status Reserve(const std::string& name, const std::string& contentType, zip_uint64_t* index);
    Status Fill(zip_uint64_t index, const std::string& bytes);

    // Writes [Content_Types].xml, then the file (temporary beside the target, renamed).
    Status Commit(std::recursive_mutex* inputLock);
    void Discard();

private:
    OutputPackage() = default;
    // rawMethod: the stored method of a raw copy, or kNewData.
    static constexpr zip_int32_t kNewData = -2;
    Status Add(const std::string& name, const std::string& contentType, zip_source_t* source, zip_uint64_t* index,
               zip_int32_t rawMethod = kNewData);

    std::string m_path;
    zip_t* m_archive = nullptr;
    std::shared_ptr<Spool> m_spool;
    zip_uint64_t m_contentTypesIndex = 0;
    std::unordered_map<std::string, std::pair<std::string, std::string>> m_parts;  // key -> name, type
    std::vector<std::string> m_order;                                               // keys in send order
};

// Copies a stream that is not one of ours into the spool.
Status SpoolStream(IPrintReadStream* stream, const std::shared_ptr<Spool>& spool, PartContent* content);

}  // namespace qv::pipeline
