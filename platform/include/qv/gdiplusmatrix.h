// The flat GDI+ matrix API: 3 x 2 affine matrices in single precision.
//
// Points are row vectors: (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy). With
// MatrixOrderPrepend, multiplying A by B makes A = B x A, so B acts on points first.
#pragma once

#include "qv/base.h"

enum GpStatus : INT {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

enum GpMatrixOrder : INT { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

using REAL = float;
struct GpMatrix;

extern "C" {
QV_API void* GdipAlloc(SIZE_T size);
QV_API void GdipFree(void* block);

QV_API GpStatus GdipCreateMatrix(GpMatrix** matrix);
QV_API GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
QV_API GpStatus GdipCloneMatrix(GpMatrix* matrix, GpMatrix** cloneMatrix);
QV_API GpStatus GdipDeleteMatrix(GpMatrix* matrix);
QV_API GpStatus GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
// Writes the six elements m11, m12, m21, m22, dx, dy.
QV_API GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* matrixOut);
QV_API GpStatus GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* matrix2, GpMatrixOrder order);
QV_API GpStatus GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order);
}

// Test hook: the next call of the given function fails with the given status after `skip`
// successful calls; QvGdipFailNone clears it.
enum QvGdipFunction : INT {
    QvGdipFailNone = 0,
    QvGdipFailCreate,
    QvGdipFailClone,
    QvGdipFailSetElements,
    QvGdipFailGetElements,
    QvGdipFailMultiply,
    QvGdipFailScale,
};
extern "C" QV_API void QvGdipInjectFailure(QvGdipFunction function, INT skip, GpStatus status);
