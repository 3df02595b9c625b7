// Last error, system message texts and character set conversion, from the SDK.
#pragma once

#include "qv/base.h"
