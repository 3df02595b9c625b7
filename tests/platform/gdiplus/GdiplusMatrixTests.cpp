/*
 * Checks the flat GDI+ matrix functions: creation, composition in both orders, scaling, cloning,
 * null arguments and injected failures. Tests build matrices through one helper and read them back
 * through another, so results are compared as six plain numbers, m11, m12, m21, m22, dx, dy.
 * Comparisons are exact, which works because the chosen inputs and results are whole numbers or
 * halves that floats hold without rounding. Composition is driven by a table of cases, and the
 * other behaviours have a test each.
 */
#include <gtest/gtest.h>

#include <array>

#include "qv/gdiplusmatrix.h"

namespace {

using Elements = std::array<REAL, 6>;

// A failed read is recorded as a test failure but does not stop the test; the caller then compares
// whatever the array holds, which starts as six zeros.
Elements Get(const GpMatrix* matrix)
{
    Elements elements{};
    EXPECT_EQ(GdipGetMatrixElements(matrix, elements.data()), Ok);
    return elements;
}

// The caller owns the returned matrix and releases it with GdipDeleteMatrix. A failed creation is
// only recorded here, since a function that returns a value cannot use the ASSERT macros.
GpMatrix* Make(const Elements& e)
{
    GpMatrix* matrix = nullptr;
    EXPECT_EQ(GdipCreateMatrix2(e[0], e[1], e[2], e[3], e[4], e[5], &matrix), Ok);
    return matrix;
}

TEST(GdiplusMatrix, CreateGivesIdentity)
{
    GpMatrix* matrix = nullptr;
    ASSERT_EQ(GdipCreateMatrix(&matrix), Ok);
    EXPECT_EQ(Get(matrix), (Elements{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(GdipDeleteMatrix(matrix), Ok);
}

// One composition: expected is what a holds after b has been multiplied into it in the given
// order. The name becomes part of the test's name, so it must be unique and made of letters and
// digits.
struct ComposeCase {
    const char* name;
    Elements a;
    Elements b;
    GpMatrixOrder order;
    Elements expected;
};

class GdiplusCompose : public testing::TestWithParam<ComposeCase> {};

// Prepend makes A = B x A: B acts on points first.
TEST_P(GdiplusCompose, Multiply)
{
    const auto& c = GetParam();
    GpMatrix* a = Make(c.a);
    GpMatrix* b = Make(c.b);
    ASSERT_EQ(GdipMultiplyMatrix(a, b, c.order), Ok);
    EXPECT_EQ(Get(a), c.expected);
    EXPECT_EQ(Get(b), c.b) << "the second operand is left alone";
    GdipDeleteMatrix(a);
    GdipDeleteMatrix(b);
}

// With row vectors, prepending the scale gives x -> 2x + 10, so dx stays 10, while appending it
// gives x -> 2(x + 10), so dx becomes 20. The last two cases swap both operands and order, so they
// describe the same product: row (1, 2) times the rotation is (-2, 1), row (3, 4) gives (-4, 3),
// and (5, 6) gives (-6, 5) plus the shift (5, 7), which is (-1, 12).
INSTANTIATE_TEST_SUITE_P(Orders, GdiplusCompose,
                         testing::Values(ComposeCase{"PrependScaleAfterTranslation",
                                                     {1, 0, 0, 1, 10, 0},
                                                     {2, 0, 0, 2, 0, 0},
                                                     MatrixOrderPrepend,
                                                     {2, 0, 0, 2, 10, 0}},
                                         ComposeCase{"AppendScaleAfterTranslation",
                                                     {1, 0, 0, 1, 10, 0},
                                                     {2, 0, 0, 2, 0, 0},
                                                     MatrixOrderAppend,
                                                     {2, 0, 0, 2, 20, 0}},
                                         ComposeCase{"PrependRotationAndShift",
                                                     {0, 1, -1, 0, 5, 7},
                                                     {1, 2, 3, 4, 5, 6},
                                                     MatrixOrderPrepend,
                                                     {-2, 1, -4, 3, -1, 12}},
                                         ComposeCase{"AppendRotationAndShift",
                                                     {1, 2, 3, 4, 5, 6},
                                                     {0, 1, -1, 0, 5, 7},
                                                     MatrixOrderAppend,
                                                     {-2, 1, -4, 3, -1, 12}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GdiplusMatrix, ScaleOrders)
{
    GpMatrix* matrix = Make({1, 2, 3, 4, 5, 6});
    // Prepending multiplies rows: (1, 2) by 2 and (3, 4) by 3, leaving the translation (5, 6)
    // alone.
    ASSERT_EQ(GdipScaleMatrix(matrix, 2, 3, MatrixOrderPrepend), Ok);
    EXPECT_EQ(Get(matrix), (Elements{2, 4, 9, 12, 5, 6}));
    // Appending multiplies columns, translation included: 2, 9, 5 are halved to 1, 4.5, 2.5, and
    // 4, 12, 6 are doubled to 8, 24, 12.
    ASSERT_EQ(GdipScaleMatrix(matrix, 0.5f, 2, MatrixOrderAppend), Ok);
    EXPECT_EQ(Get(matrix), (Elements{1, 8, 4.5f, 24, 2.5f, 12}));
    GdipDeleteMatrix(matrix);
}

TEST(GdiplusMatrix, CloneIsIndependent)
{
    GpMatrix* matrix = Make({1, 2, 3, 4, 5, 6});
    GpMatrix* clone = nullptr;
    ASSERT_EQ(GdipCloneMatrix(matrix, &clone), Ok);
    // The original is zeroed after the copy, so a clone that shared its storage would read back as
    // zeros.
    ASSERT_EQ(GdipSetMatrixElements(matrix, 0, 0, 0, 0, 0, 0), Ok);
    EXPECT_EQ(Get(clone), (Elements{1, 2, 3, 4, 5, 6}));
    GdipDeleteMatrix(matrix);
    GdipDeleteMatrix(clone);
}

TEST(GdiplusMatrix, NullArgumentsAreInvalid)
{
    REAL elements[6];
    GpMatrix* matrix = nullptr;
    EXPECT_EQ(GdipCreateMatrix(nullptr), InvalidParameter);
    EXPECT_EQ(GdipCloneMatrix(nullptr, &matrix), InvalidParameter);
    EXPECT_EQ(GdipGetMatrixElements(nullptr, elements), InvalidParameter);
    EXPECT_EQ(GdipMultiplyMatrix(nullptr, nullptr, MatrixOrderPrepend), InvalidParameter);
    EXPECT_EQ(GdipScaleMatrix(nullptr, 1, 1, MatrixOrderPrepend), InvalidParameter);
    EXPECT_EQ(GdipDeleteMatrix(nullptr), InvalidParameter);
}

TEST(GdiplusMatrix, InjectedFailureHitsTheChosenCallOnce)
{
    GpMatrix* matrix = Make({1, 0, 0, 1, 0, 0});
    // The count of 1 lets one scale call through and fails the next. The third call works again,
    // so two doublings took effect: 1 x 2 x 2 = 4.
    QvGdipInjectFailure(QvGdipFailScale, 1, GenericError);
    EXPECT_EQ(GdipScaleMatrix(matrix, 2, 2, MatrixOrderPrepend), Ok);
    EXPECT_EQ(GdipScaleMatrix(matrix, 2, 2, MatrixOrderPrepend), GenericError);
    EXPECT_EQ(GdipScaleMatrix(matrix, 2, 2, MatrixOrderPrepend), Ok);
    EXPECT_EQ(Get(matrix), (Elements{4, 0, 0, 4, 0, 0})) << "the failed call changed nothing";
    GdipDeleteMatrix(matrix);
}

}  // namespace
