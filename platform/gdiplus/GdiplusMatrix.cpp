// Matrices in single precision, composed as GDI+ composes them.
#include <atomic>
#include <cstdlib>
#include <new>

#include "../com/FaultInjection.h"
#include "qv/gdiplusmatrix.h"

struct GpMatrix {
    // Order is m11, m12, m21, m22, dx, dy. A point maps to x*m[0] + y*m[2] + m[4] and x*m[1] +
    // y*m[3] + m[5].
    REAL m[6];
};

namespace {

// One injected failure at a time is all the tests need; it is process-wide and atomic so a
// test on one thread sees it on the pipeline thread too.
std::atomic<int> g_failFunction{QvGdipFailNone};
std::atomic<int> g_failSkip{0};
std::atomic<int> g_failStatus{Ok};

// Decides whether the calling function must fail now. The fault hook is asked first and gives
// OutOfMemory without using up an armed failure.
bool InjectedFailure(QvGdipFunction function, GpStatus* status)
{
    if (qv::detail::ShouldFail(QV_FAULT_MATRIX)) {
        *status = OutOfMemory;
        return true;
    }
    if (g_failFunction.load(std::memory_order_relaxed) != function) {
        return false;
    }
    // fetch_sub returns the value before the subtraction. With a skip of 2 the first two matching
    // calls see 2 and 1 and pass, and the third sees 0 and fails. Calls to other functions do not
    // count.
    if (g_failSkip.fetch_sub(1, std::memory_order_relaxed) > 0) {
        return false;
    }
    *status = static_cast<GpStatus>(g_failStatus.load(std::memory_order_relaxed));
    g_failFunction.store(QvGdipFailNone, std::memory_order_relaxed);
    return true;
}

// Returns from the function that uses it, so it belongs after the argument checks and before any
// change to the matrix: an injected failure then leaves the operands untouched.
#define QV_GDIP_INJECT(function)                                                                                       \
    do {                                                                                                               \
        GpStatus injected = Ok;                                                                                        \
        if (InjectedFailure(function, &injected)) {                                                                    \
            return injected;                                                                                           \
        }                                                                                                              \
    } while (0)

// result = first x second, each a row-vector affine matrix.
void Multiply(const REAL* first, const REAL* second, REAL* result)
{
    // Built in a local array because result may be one of the inputs, as in GdipMultiplyMatrix;
    // writing in place would feed new values into later terms.
    REAL r[6];
    r[0] = first[0] * second[0] + first[1] * second[2];
    r[1] = first[0] * second[1] + first[1] * second[3];
    r[2] = first[2] * second[0] + first[3] * second[2];
    r[3] = first[2] * second[1] + first[3] * second[3];
    // The first translation passes through the second matrix: (10, 20) followed by scales 2 and 3
    // and a shift of (1, 1) gives (21, 61).
    r[4] = first[4] * second[0] + first[5] * second[2] + second[4];
    r[5] = first[4] * second[1] + first[5] * second[3] + second[5];
    for (int i = 0; i < 6; ++i) {
        result[i] = r[i];
    }
}

}  // namespace

// Arms one failure, replacing an earlier one. QvGdipFailNone matches no injection point here and
// so switches it off.
extern "C" void QvGdipInjectFailure(QvGdipFunction function, INT skip, GpStatus status)
{
    g_failFunction.store(QvGdipFailNone, std::memory_order_relaxed);
    g_failSkip.store(skip, std::memory_order_relaxed);
    g_failStatus.store(status, std::memory_order_relaxed);
    g_failFunction.store(function, std::memory_order_relaxed);
}

// malloc may return null for zero bytes, which a caller could take for a failure, so one byte is
// requested.
extern "C" void* GdipAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

extern "C" void GdipFree(void* block) { std::free(block); }

extern "C" GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix)
{
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    *matrix = nullptr;
    QV_GDIP_INJECT(QvGdipFailCreate);
    auto* created = new (std::nothrow) GpMatrix{{m11, m12, m21, m22, dx, dy}};
    if (created == nullptr) {
        return OutOfMemory;
    }
    *matrix = created;
    return Ok;
}

// Goes through GdipCreateMatrix2, so it counts against QvGdipFailCreate as well.
extern "C" GpStatus GdipCreateMatrix(GpMatrix** matrix) { return GdipCreateMatrix2(1, 0, 0, 1, 0, 0, matrix); }

extern "C" GpStatus GdipCloneMatrix(GpMatrix* matrix, GpMatrix** cloneMatrix)
{
    if (matrix == nullptr || cloneMatrix == nullptr) {
        return InvalidParameter;
    }
    *cloneMatrix = nullptr;
    QV_GDIP_INJECT(QvGdipFailClone);
    auto* created = new (std::nothrow) GpMatrix(*matrix);
    if (created == nullptr) {
        return OutOfMemory;
    }
    *cloneMatrix = created;
    return Ok;
}

extern "C" GpStatus GdipDeleteMatrix(GpMatrix* matrix)
{
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    delete matrix;
    return Ok;
}

extern "C" GpStatus GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy)
{
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    QV_GDIP_INJECT(QvGdipFailSetElements);
    *matrix = GpMatrix{{m11, m12, m21, m22, dx, dy}};
    return Ok;
}

extern "C" GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* matrixOut)
{
    if (matrix == nullptr || matrixOut == nullptr) {
        return InvalidParameter;
    }
    QV_GDIP_INJECT(QvGdipFailGetElements);
    for (int i = 0; i < 6; ++i) {
        matrixOut[i] = matrix->m[i];
    }
    return Ok;
}

extern "C" GpStatus GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* matrix2, GpMatrixOrder order)
{
    if (matrix == nullptr || matrix2 == nullptr) {
        return InvalidParameter;
    }
    QV_GDIP_INJECT(QvGdipFailMultiply);
    // Prepend applies matrix2 to a point before the existing transform, append after it. matrix2
    // may be the same object as matrix.
    if (order == MatrixOrderPrepend) {
        Multiply(matrix2->m, matrix->m, matrix->m);
    } else if (order == MatrixOrderAppend) {
        Multiply(matrix->m, matrix2->m, matrix->m);
    } else {
        return InvalidParameter;
    }
    return Ok;
}

extern "C" GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order)
{
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    QV_GDIP_INJECT(QvGdipFailScale);
    // Scaling touches only the rows it scales, so infinities elsewhere stay as they are.
    REAL* m = matrix->m;
    // Prepend scales the incoming point, so the translation is left alone: offset (10, 20) with
    // scales 2 and 3 stays (10, 20). Append scales the outcome, and the same offset becomes (20,
    // 60).
    if (order == MatrixOrderPrepend) {
        m[0] *= scaleX;
        m[1] *= scaleX;
        m[2] *= scaleY;
        m[3] *= scaleY;
    } else if (order == MatrixOrderAppend) {
        m[0] *= scaleX;
        m[2] *= scaleX;
        m[4] *= scaleX;
        m[1] *= scaleY;
        m[3] *= scaleY;
        m[5] *= scaleY;
    } else {
        return InvalidParameter;
    }
    return Ok;
}
