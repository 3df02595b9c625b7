// IUnknown, IClassFactory and the COM streams, from the SDK.
#pragma once

#include "qv/guid.h"

#include <objidl.h>
#include <unknwn.h>
