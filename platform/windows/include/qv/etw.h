// Event tracing for Windows (the classic message interface), from the SDK.
#pragma once

#include "qv/guid.h"

#include <evntrace.h>
#include <wmistr.h>
