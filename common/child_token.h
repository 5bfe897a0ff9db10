#pragma once
// The rights child programs start with. An elevated Ombrix keeps administrator rights to itself:
// its children get the signed-in user's ordinary rights, since their configuration (torrc and
// the data folder) can be written by any program of that user.
#include "common/win_handle.h"

namespace ombrix::update {

// Null when this process is not elevated (children then inherit its token). Otherwise a primary
// token made from this process's own: the Administrators group for deny only, no privileges but
// change notification, medium integrity, the user as owner and in the default DACL. Throws
// std::runtime_error when an elevated process cannot make it: no child may then start elevated.
UniqueHandle childProcessToken();

}  // namespace ombrix::update
