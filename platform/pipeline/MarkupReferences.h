// The parts a piece of markup references: every attribute value is read as a list of
// tokens (an ImageSource, a FontUri, a dictionary Source, a colour profile inside a colour
// or a bitmap expression), and each token that resolves to a part name is kept.
#pragma once

#include <string>
#include <unordered_set>

#include "MarkupReader.h"
#include "qv/pipelinehost.h"
#include "qv/result.h"

namespace qv::pipeline {

// Adds the PartKey of every part name the markup references, resolved against baseName.
// STG_E_READFAULT when the bytes cannot be read, E_FAIL when they do not parse.
Status CollectReferences(ByteSource& markup, const std::string& baseName, std::uint32_t maxDepth,
                         std::unordered_set<std::string>* keys);

}  // namespace qv::pipeline
