// Processor feature queries, from the SDK.
#pragma once

#include "qv/base.h"
