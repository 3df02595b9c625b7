/*
 * Checks the text and arithmetic side of the matrix code: reading number lists, matrices and
 * rectangles, writing scaled rectangles, and composing transforms. Tables of cases feed the
 * parsers and the formatter, and separate tests cover field order, locale, composition and
 * cloning. The matrix and rectangle parsers take comma-separated lists and add their own rules on
 * count and range, so the number list cases come first.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <memory>
#include <stdexcept>

#include "RenderFilter/geometry/Matrix.h"
#include "logging/Log.h"

namespace {

using quilvane::Matrix;
using quilvane::RectValue;
using Elements = std::array<REAL, 6>;

Elements Get(const Matrix& matrix)
{
    // Zeroed first, so a failed read gives defined values as well as a reported failure.
    Elements elements{};
    EXPECT_EQ(matrix.GetElements(elements.data()), Ok);
    return elements;
}

// The numbers are compared for refused texts too, since those read before the bad one stay in the
// list.
struct NumberListCase {
    const wchar_t* text;
    bool accepted;
    std::vector<float> numbers;
};

class NumberLists : public testing::TestWithParam<NumberListCase> {};

TEST_P(NumberLists, Tokenise)
{
    const auto& c = GetParam();
    std::vector<float> numbers;
    EXPECT_EQ(quilvane::ParseNumberList(c.text, numbers), c.accepted);
    EXPECT_EQ(numbers, c.numbers);
}

// Only commas separate, and a run of them counts as one, so "1,,,2" gives 1 and 2. One trailing
// comma adds nothing, but two or more add a single 0. Text after a number is ignored up to the
// next comma, so "1 0 0 1 0 0" gives just 1, and a field without a number reads as 0. A value too
// large or too small for the type stops the parse: "1,2,1e999,4" keeps 1 and 2.
INSTANTIATE_TEST_SUITE_P(Texts, NumberLists,
                         testing::Values(NumberListCase{L"1,0,0,1,0,0", true, {1, 0, 0, 1, 0, 0}},
                                         NumberListCase{L"  1, 0, 0, 1, 0, 0 \t", true, {1, 0, 0, 1, 0, 0}},
                                         NumberListCase{L"1,,,2", true, {1, 2}}, NumberListCase{L",,3", true, {3}},
                                         NumberListCase{L"1,", true, {1}}, NumberListCase{L"1,,", true, {1, 0}},
                                         NumberListCase{L"1,,,,", true, {1, 0}},
                                         NumberListCase{L"1 0 0 1 0 0", true, {1}},
                                         NumberListCase{L"a,b", true, {0, 0}}, NumberListCase{L"", true, {}},
                                         NumberListCase{L"-2.5e1,0.125", true, {-25, 0.125f}},
                                         NumberListCase{L"1,2,1e999,4", false, {1, 2}},
                                         NumberListCase{L"1e-999", false, {}}));

struct MatrixTextCase {
    const wchar_t* text;
    bool accepted;
    Elements elements;  // what the target holds afterwards (it starts as 7,7,7,7,7,7)
};

class MatrixTexts : public testing::TestWithParam<MatrixTextCase> {};

TEST_P(MatrixTexts, Parse)
{
    const auto& c = GetParam();
    Matrix matrix;
    // Sevens occur in no case's text, so finding them afterwards proves that a refused text left
    // the matrix untouched.
    ASSERT_EQ(matrix.SetElements(7, 7, 7, 7, 7, 7), Ok);
    EXPECT_EQ(quilvane::ParseMatrix(c.text, matrix), c.accepted);
    EXPECT_EQ(Get(matrix), c.elements);
}

// Exactly six numbers are required. The text with spaces is refused because it yields one number,
// while six letters are accepted as six zeros.
INSTANTIATE_TEST_SUITE_P(Texts, MatrixTexts,
                         testing::Values(MatrixTextCase{L"1,0,0,1,0,0", true, {1, 0, 0, 1, 0, 0}},
                                         MatrixTextCase{L"1, 0, 0, 1, 0, 0", true, {1, 0, 0, 1, 0, 0}},
                                         MatrixTextCase{L"2,0,0,2,20,10", true, {2, 0, 0, 2, 20, 10}},
                                         MatrixTextCase{L"a,b,c,d,e,f", true, {0, 0, 0, 0, 0, 0}},
                                         MatrixTextCase{L"1,0,0,1,0", false, {7, 7, 7, 7, 7, 7}},
                                         MatrixTextCase{L"1,0,0,1,0,0,0", false, {7, 7, 7, 7, 7, 7}},
                                         MatrixTextCase{L"1,0,0,1,0,1e400", false, {7, 7, 7, 7, 7, 7}},
                                         MatrixTextCase{L"1 0 0 1 0 0", false, {7, 7, 7, 7, 7, 7}}));

struct RectCase {
    const wchar_t* text;
    bool accepted;
};

class RectTexts : public testing::TestWithParam<RectCase> {};

TEST_P(RectTexts, Parse)
{
    RectValue rect;
    EXPECT_EQ(quilvane::ParseRect(GetParam().text, rect), GetParam().accepted);
}

// Exactly four numbers are required, and width and height must be greater than zero: 0.5 passes,
// while 0, -1 and nan do not.
INSTANTIATE_TEST_SUITE_P(Texts, RectTexts,
                         testing::Values(RectCase{L"0,0,96,96", true}, RectCase{L"10, 20, 0.5, 3", true},
                                         RectCase{L"0,0,0,96", false}, RectCase{L"0,0,96,-1", false},
                                         RectCase{L"0,0,96", false}, RectCase{L"0,0,96,96,1", false},
                                         RectCase{L"0,0,nan,96", false}));

TEST(MatrixTexts, ParsedRectangleKeepsItsOrder)
{
    // Four different values, so that any two swapped fields would show.
    RectValue rect;
    ASSERT_TRUE(quilvane::ParseRect(L"1,2,3,4", rect));
    EXPECT_EQ(rect.x, 1);
    EXPECT_EQ(rect.y, 2);
    EXPECT_EQ(rect.width, 3);
    EXPECT_EQ(rect.height, 4);
}

// The x and width are multiplied by scaleX, the y and height by scaleY. In the first case 100 * 2
// gives 200 and 50 * 0.5 gives 25.
struct FormatCase {
    RectValue rect;
    float scaleX;
    float scaleY;
    const wchar_t* text;
};

class ScaledRects : public testing::TestWithParam<FormatCase> {};

TEST_P(ScaledRects, Format)
{
    const auto& c = GetParam();
    EXPECT_EQ(quilvane::FormatScaledRect(c.rect, c.scaleX, c.scaleY), c.text);
}

INSTANTIATE_TEST_SUITE_P(Rects, ScaledRects,
                         testing::Values(FormatCase{{0, 0, 100, 50}, 2, 0.5f, L"0,0,200,25"},
                                         FormatCase{{0, 0, 100, 50}, 0.333333f, 1, L"0,0,33.3333,50"},
                                         FormatCase{{1.5f, 0, 4000000, 1e-7f}, 1, 1, L"1.5,0,4e+06,1e-07"},
                                         FormatCase{{-3, 2, 96, 96}, 0.25f, 0.25f, L"-0.75,0.5,24,24"}));

TEST(ScaledRects, IgnoreTheProcessLocale)
{
    // A locale with a decimal comma must not leak into markup or messages; skip where none is
    // installed (the names differ between C libraries).
    bool german = false;
    for (const char* name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"}) {
        // A null result means the name is unknown and the locale is unchanged, so the next name
        // can be tried.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            german = true;
            break;
        }
    }
    if (!german) {
        GTEST_SKIP() << "no German locale installed";
    }
    // Under a decimal comma, a parser that followed the locale would stop at the point and read 1
    // instead of 1.5.
    std::vector<float> numbers;
    EXPECT_TRUE(quilvane::ParseNumberList(L"1.5,2", numbers));
    EXPECT_EQ(quilvane::FormatScaledRect({0, 0, 1.5f, 1}, 1, 1), L"0,0,1.5,1");
    EXPECT_EQ(quilvane::Log::Format("%g|%.2f", 1.5, 0.25), "1.5|0.25");
    EXPECT_EQ(quilvane::Log::FormatWide(L"%g", 1.5), L"1.5");
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // are non-fatal, so this line is reached even if one of them fails.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(numbers, (std::vector<float>{1.5f, 2}));
}

TEST(MatrixOperations, PrependCompositionActsInnermostFirst)
{
    Matrix current;
    Matrix translation;
    Matrix scale;
    ASSERT_EQ(translation.SetElements(1, 0, 0, 1, 10, 0), Ok);
    ASSERT_EQ(scale.SetElements(2, 0, 0, 2, 0, 0), Ok);
    quilvane::MultiplyPrepend(current, translation);
    quilvane::MultiplyPrepend(current, scale);
    // The scale was prepended, so it acts on a point before the translation does: x = 1 goes to 2
    // and then to 12. The offset stays 10; in the other order it would have been doubled to 20.
    EXPECT_EQ(Get(current), (Elements{2, 0, 0, 2, 10, 0}));
    quilvane::ScalePrepend(current, 0.5f, 4);
    // Another prepended scale multiplies only the inner part: 2 * 0.5 = 1 and 2 * 4 = 8, with the
    // offset still 10.
    EXPECT_EQ(Get(current), (Elements{1, 0, 0, 8, 10, 0}));
}

TEST(MatrixOperations, CloneCopiesElements)
{
    Matrix matrix;
    ASSERT_EQ(matrix.SetElements(1, 2, 3, 4, 5, 6), Ok);
    // The caller owns the clone, so it is put straight into a unique_ptr.
    std::unique_ptr<Matrix> clone(matrix.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Get(*clone), (Elements{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(clone->GetLastStatus(), Ok);
}

}  // namespace
