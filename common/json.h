#pragma once
// Every document and message of the program is a nlohmann JSON value with sorted-map objects.
#include <nlohmann/json.hpp>

namespace ombrix {
using Json = nlohmann::json;
}
