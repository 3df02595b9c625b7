/*
 * Hands out the version text fixed when the program is built.
 */
#include "utility/Version.h"

namespace quilvane {

const char* VersionText() noexcept { return QV_VERSION_TEXT; }

}  // namespace quilvane
