// COM initialisation for the scope of one operation.
#pragma once

#include "qv/base.h"

namespace quilvane {

// Initialises COM for the multithreaded model and undoes it at the end of the scope. A
// thread that already runs another model keeps it: the operation goes on without
// initialising, and nothing is undone.
class SafeCoInit {
public:
    SafeCoInit();
    ~SafeCoInit();
    SafeCoInit(const SafeCoInit&) = delete;
    SafeCoInit& operator=(const SafeCoInit&) = delete;

    bool Initialised() const noexcept { return m_initialised; }

private:
    bool m_initialised = false;
};

}  // namespace quilvane
