#pragma once
// The country table is shared with the engine, which bounds stored country lists by it.
#include "common/countries.h"
