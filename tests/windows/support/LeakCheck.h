// On Windows the COM objects are the system's, which keep no count a test could read; the
// fixture stays so the suites compile unchanged, and the Linux run keeps the check.
#pragma once

#include <gtest/gtest.h>

namespace qvtest {

class LeakCheckedTest : public ::testing::Test {};

}  // namespace qvtest
