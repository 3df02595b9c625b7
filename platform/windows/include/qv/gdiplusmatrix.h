// The GDI+ flat matrix API, from the SDK, under the global names the filter uses.
#pragma once

#include "qv/unknown.h"

#include <gdiplus.h>

using Gdiplus::GpMatrix;
using Gdiplus::GpMatrixOrder;
using Gdiplus::GpStatus;
using Gdiplus::MatrixOrderAppend;
using Gdiplus::MatrixOrderPrepend;
using Gdiplus::Ok;
using Gdiplus::REAL;
using Gdiplus::DllExports::GdipAlloc;
using Gdiplus::DllExports::GdipCloneMatrix;
using Gdiplus::DllExports::GdipCreateMatrix;
using Gdiplus::DllExports::GdipCreateMatrix2;
using Gdiplus::DllExports::GdipDeleteMatrix;
using Gdiplus::DllExports::GdipFree;
using Gdiplus::DllExports::GdipGetMatrixElements;
using Gdiplus::DllExports::GdipMultiplyMatrix;
using Gdiplus::DllExports::GdipScaleMatrix;
using Gdiplus::DllExports::GdipSetMatrixElements;
