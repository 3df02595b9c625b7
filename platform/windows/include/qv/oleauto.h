// BSTR, VARIANT and IDispatch, from the SDK.
#pragma once

#include "qv/unknown.h"

#include <oaidl.h>
#include <oleauto.h>
