#pragma once
#include <string>

namespace ombrix {

// A new GUID as 36 upper-case characters with dashes and no braces.
// Throws "Cannot create identifier".
std::string newId();

}  // namespace ombrix
