#pragma once
// The process-wide "the program is quitting" flag that ends every update transfer and wait.
#include <atomic>

namespace ombrix::update {

// False at start; set once when the program begins to exit and never cleared.
extern std::atomic<bool> quitFlag;

// Sets the flag and returns its previous value. Also closes the transfer that is open right now,
// so a read that stalls inside the network stack ends at once instead of at its time-out.
bool requestQuit();

bool quitRequested();

}  // namespace ombrix::update
