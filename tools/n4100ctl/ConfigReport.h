#pragma once
// The field table of `show` and `diff` lives in the core, shared with `apply`
// and the HTML report.

#include "config/ConfigFields.h"
