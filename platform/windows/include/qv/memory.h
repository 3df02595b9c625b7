// Global memory and memory streams, from the SDK.
#pragma once

#include "qv/unknown.h"

#include <combaseapi.h>
#include <objbase.h>
