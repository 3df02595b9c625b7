// GDI+ start-up and shut-down, from the SDK.
#pragma once

#include "qv/gdiplusmatrix.h"
