// The central directory of a zip file read as the file holds it. libzip hands out entry names
// with NUL bytes turned into spaces, and keeps where an entry's data starts to itself; both
// matter here: a name must be judged by its real bytes, and unchanged data is copied from
// its place in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

struct DirectoryEntry {
    std::string rawName;              // the name's bytes, NULs included
    std::uint64_t localHeaderOffset;  // from the start of the file
};

// Every entry in directory order (the order of libzip's indices).
Status ReadCentralDirectory(int fd, std::vector<DirectoryEntry>* entries);

// Where the data of the entry whose local header is at the offset starts.
Status LocalDataOffset(int fd, std::uint64_t localHeaderOffset, std::uint64_t* dataOffset);

}  // namespace qv::pipeline
