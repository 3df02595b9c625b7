// Module entry and loader calls, from the SDK.
#pragma once

#include "qv/base.h"
