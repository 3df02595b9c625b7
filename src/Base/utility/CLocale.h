// The C conventions for numbers, whatever locale the process runs in: markup and messages
// never depend on the user's settings.
#pragma once

#include <locale.h>

namespace quilvane {

// The "C" locale, with UTF-8 as its character set where the system has C.UTF-8.
locale_t CLocale() noexcept;

}  // namespace quilvane
