// A test fixture that fails any test leaving a live COM object (any QvComObject) behind.
#pragma once

#include <gtest/gtest.h>

#include "qv/objectcount.h"

namespace qvtest {

class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { m_liveBefore = QvLiveObjectCount(); }
    void TearDown() override { EXPECT_EQ(QvLiveObjectCount(), m_liveBefore) << "the test left COM objects alive"; }

private:
    LONG m_liveBefore = 0;
};

}  // namespace qvtest
