#pragma once

namespace quilvane {

// The release this build belongs to, as reports and `--version` print it.
const char* VersionText() noexcept;

}  // namespace quilvane
