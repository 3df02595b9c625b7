// The transform value the page handlers accumulate and the image conversion reads, and the
// parsing and formatting of transform and rectangle texts.
#pragma once

#include <string>
#include <vector>

#include "qv/gdiplusmatrix.h"

namespace quilvane {

// A GDI+ matrix with its last failing status. The object lives in GDI+'s own heap, as
// GDI+ objects do; whoever holds the pointer deletes it.
class Matrix {
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Identity; a failure of GDI+ is kept as the last status.
    Matrix();
    ~Matrix();
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    // A new matrix with the same elements, or null (the failure is kept in this one).
    Matrix* Clone() const;

    GpStatus SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
    // Writes m11, m12, m21, m22, dx, dy.
    GpStatus GetElements(REAL* elements) const;
    GpStatus Multiply(const Matrix& other, GpMatrixOrder order = MatrixOrderPrepend);
    GpStatus Scale(REAL scaleX, REAL scaleY, GpMatrixOrder order = MatrixOrderPrepend);

    // The first failure since construction; later successes do not clear it.
    GpStatus GetLastStatus() const noexcept { return m_lastStatus; }

private:
    GpStatus Keep(GpStatus status) const noexcept;

    GpMatrix* m_native = nullptr;
    mutable GpStatus m_lastStatus = Ok;
};

struct RectValue {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// The named operations of the page handlers; each throws std::runtime_error with its
// fixed text when GDI+ fails.
void SetIdentity(Matrix& matrix);
void SetZero(Matrix& matrix);
void MultiplyPrepend(Matrix& matrix, const Matrix& other);
void ScalePrepend(Matrix& matrix, REAL scaleX, REAL scaleY);

// Comma-separated numbers as markup writes them (see the .cpp for the exact token rules).
bool ParseNumberList(const std::wstring& text, std::vector<float>& numbers);
// Six numbers m11,m12,m21,m22,dx,dy; false leaves the target unchanged.
bool ParseMatrix(const std::wstring& text, Matrix& target);
// Four numbers x,y,width,height with a positive width and height.
bool ParseRect(const std::wstring& text, RectValue& rect);
// "%g,%g,%g,%g" of the scaled rectangle, products taken in single precision.
std::wstring FormatScaledRect(const RectValue& rect, float scaleX, float scaleY);

}  // namespace quilvane
