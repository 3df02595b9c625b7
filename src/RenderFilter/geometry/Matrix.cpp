#include "RenderFilter/geometry/Matrix.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace quilvane {

void* Matrix::operator new(std::size_t size)
{
    void* block = GdipAlloc(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void Matrix::operator delete(void* block) noexcept { GdipFree(block); }

Matrix::Matrix() { Keep(GdipCreateMatrix(&m_native)); }

Matrix::~Matrix()
{
    if (m_native != nullptr) {
        GdipDeleteMatrix(m_native);
    }
}

GpStatus Matrix::Keep(GpStatus status) const noexcept
{
    if (status != Ok) {
        m_lastStatus = status;
    }
    return status;
}

Matrix* Matrix::Clone() const
{
    GpMatrix* native = nullptr;
    if (Keep(GdipCloneMatrix(m_native, &native)) != Ok) {
        return nullptr;
    }
    auto* clone = new Matrix();
    GdipDeleteMatrix(clone->m_native);
    clone->m_native = native;
    clone->m_lastStatus = Ok;
    return clone;
}

GpStatus Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy)
{
    return Keep(GdipSetMatrixElements(m_native, m11, m12, m21, m22, dx, dy));
}

GpStatus Matrix::GetElements(REAL* elements) const { return Keep(GdipGetMatrixElements(m_native, elements)); }

GpStatus Matrix::Multiply(const Matrix& other, GpMatrixOrder order)
{
    return Keep(GdipMultiplyMatrix(m_native, other.m_native, order));
}

GpStatus Matrix::Scale(REAL scaleX, REAL scaleY, GpMatrixOrder order)
{
    return Keep(GdipScaleMatrix(m_native, scaleX, scaleY, order));
}

void SetIdentity(Matrix& matrix)
{
    if (matrix.SetElements(1, 0, 0, 1, 0, 0) != Ok) {
        throw std::runtime_error("Matrix.Reset failed.");
    }
}

void SetZero(Matrix& matrix)
{
    if (matrix.SetElements(0, 0, 0, 0, 0, 0) != Ok) {
        throw std::runtime_error("Matrix.SetElements failed.");
    }
}

void MultiplyPrepend(Matrix& matrix, const Matrix& other)
{
    if (matrix.Multiply(other, MatrixOrderPrepend) != Ok) {
        throw std::runtime_error("Matrix.Multiply failed.");
    }
}

void ScalePrepend(Matrix& matrix, REAL scaleX, REAL scaleY)
{
    if (matrix.Scale(scaleX, scaleY, MatrixOrderPrepend) != Ok) {
        throw std::runtime_error("Matrix.Scale failed.");
    }
}

namespace {

// Reads a number as strtod does in the C locale, through std::from_chars so that no locale is
// ever consulted: leading blanks, a sign, a decimal or 0x-hexadecimal number, inf or nan;
// whatever follows is ignored and no number at all reads as 0. False for a value out of range
// as strtod reports it, which includes decimal results too small to be normal.
bool ReadNumber(const std::wstring& token, double& value)
{
    std::string text;
    for (wchar_t c : token) {
        if (static_cast<std::uint32_t>(c) > 0x7f) {
            break;  // nothing outside ASCII belongs to a number
        }
        text += static_cast<char>(c);
    }
    std::size_t at = 0;
    while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) != nullptr && text[at] != '\0') {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    double magnitude = 0;
    if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        // "0x" without hexadecimal digits is the number 0 followed by other characters.
        const auto [end, error] = std::from_chars(first + 2, last, magnitude, std::chars_format::hex);
        if (error == std::errc::result_out_of_range) {
            return false;
        }
        if (error != std::errc{}) {
            magnitude = 0;
        }
    } else {
        const auto [end, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
        if (error == std::errc::result_out_of_range) {
            return false;
        }
        if (error != std::errc{}) {
            magnitude = 0;
        } else if (magnitude != 0 && std::fabs(magnitude) < std::numeric_limits<double>::min()) {
            return false;
        }
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

// Tokens are separated by commas; a run of commas counts as one separator, one trailing
// comma is ignored and two or more add a final empty token. Blanks do not separate, so
// "1 0" is one token that converts to 1. A token without a number converts to 0; only a
// conversion that sets EINVAL or ERANGE rejects the text.
bool ParseNumberList(const std::wstring& text, std::vector<float>& numbers)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::iswspace(static_cast<wint_t>(text[first]))) {
        ++first;
    }
    while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) {
        --last;
    }
    const std::wstring trimmed = text.substr(first, last - first);
    const std::size_t n = trimmed.size();
    constexpr std::size_t none = std::wstring::npos;

    std::size_t p = 0;
    while (p < n && p != none) {
        while (p < n && trimmed[p] == L',') {
            ++p;
        }
        std::wstring token;
        const std::size_t comma = trimmed.find(L',', p);
        if (comma != none) {
            token = trimmed.substr(p, comma - p);
            p = comma + 1;
        } else if (p >= n) {
            p = none;
        } else {
            token = trimmed.substr(p);
            p = n;
        }
        double value = 0;
        if (!ReadNumber(token, value)) {
            return false;
        }
        numbers.push_back(static_cast<float>(value));
    }
    return true;
}

bool ParseMatrix(const std::wstring& text, Matrix& target)
{
    std::vector<float> numbers;
    if (!ParseNumberList(text, numbers) || numbers.size() != 6) {
        return false;
    }
    if (target.SetElements(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]) != Ok) {
        throw std::runtime_error("Matrix.SetElements failed.");
    }
    return true;
}

bool ParseRect(const std::wstring& text, RectValue& rect)
{
    std::vector<float> numbers;
    if (!ParseNumberList(text, numbers) || numbers.size() != 4) {
        return false;
    }
    rect = RectValue{numbers[0], numbers[1], numbers[2], numbers[3]};
    return rect.width > 0 && rect.height > 0;
}

namespace {

// printf's %g (six significant digits) in the classic locale.
void AppendGeneral(std::wstring& out, double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}

}  // namespace

std::wstring FormatScaledRect(const RectValue& rect, float scaleX, float scaleY)
{
    const float x = rect.x * scaleX;
    const float y = rect.y * scaleY;
    const float width = rect.width * scaleX;
    const float height = rect.height * scaleY;
    std::wstring text;
    AppendGeneral(text, x);
    text += L',';
    AppendGeneral(text, y);
    text += L',';
    AppendGeneral(text, width);
    text += L',';
    AppendGeneral(text, height);
    return text;
}

}  // namespace quilvane
