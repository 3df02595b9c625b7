// Print ticket provider functions and thread tokens, from the SDK.
#pragma once

#include "qv/base.h"

#include <prntvpt.h>
