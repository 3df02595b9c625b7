// Matrix failures, forced through the platform's GDI+ failure injection.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "RenderFilter/geometry/Matrix.h"

namespace {

using quilvane::Matrix;

TEST(MatrixOperations, FailedCloneIsKeptInTheSource)
{
    Matrix matrix;
    QvGdipInjectFailure(QvGdipFailClone, 0, OutOfMemory);
    // Clone reports failure through a null result, so the reason can only be read from the matrix
    // that was being cloned.
    EXPECT_EQ(matrix.Clone(), nullptr);
    EXPECT_EQ(matrix.GetLastStatus(), OutOfMemory);
    ASSERT_EQ(matrix.SetElements(1, 0, 0, 1, 0, 0), Ok);
    EXPECT_EQ(matrix.GetLastStatus(), OutOfMemory) << "a later success does not clear the status";
}

// One operation, the GDI+ function made to fail under it, and the exact exception text expected.
// The operation is a plain function pointer, so the lambdas in the table must not capture
// anything.
struct FailureCase {
    const char* name;
    QvGdipFunction function;
    void (*operation)(Matrix&);
    const char* message;
};

class MatrixFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(MatrixFailures, RaiseTheirFixedText)
{
    const auto& c = GetParam();
    Matrix matrix;
    // Set after the matrix has been built and given its identity elements, so the failure belongs
    // to the operation under test.
    QvGdipInjectFailure(c.function, 0, GenericError);
    try {
        c.operation(matrix);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    // Switched off again so that no forced failure is left for a later test.
    QvGdipInjectFailure(QvGdipFailNone, 0, Ok);
}

// The text depends on the operation, not just on the GDI+ function: Identity and Zero both fail in
// SetElements but report different messages. The Parse case needs a valid list of six numbers,
// since a refused text would not get as far as SetElements.
INSTANTIATE_TEST_SUITE_P(
    Operations, MatrixFailures,
    testing::Values(FailureCase{"Identity", QvGdipFailSetElements, [](Matrix& m) { quilvane::SetIdentity(m); },
                                "Matrix.Reset failed."},
                    FailureCase{"Zero", QvGdipFailSetElements, [](Matrix& m) { quilvane::SetZero(m); },
                                "Matrix.SetElements failed."},
                    FailureCase{"Parse", QvGdipFailSetElements,
                                [](Matrix& m) { quilvane::ParseMatrix(L"1,0,0,1,0,0", m); },
                                "Matrix.SetElements failed."},
                    FailureCase{"Multiply", QvGdipFailMultiply,
                                [](Matrix& m) {
                                    // Built while the injection is active, which is harmless
                                    // because only the multiply function is set to fail.
                                    Matrix other;
                                    quilvane::MultiplyPrepend(m, other);
                                },
                                "Matrix.Multiply failed."},
                    FailureCase{"Scale", QvGdipFailScale, [](Matrix& m) { quilvane::ScalePrepend(m, 2, 2); },
                                "Matrix.Scale failed."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
