// The Windows Imaging Component, from the SDK.
#pragma once

#include "qv/unknown.h"

#include <wincodec.h>
