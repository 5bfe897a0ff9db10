#pragma once
// Checking the text of an exact custom path before anything is sent to Tor.
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// Hop counts an exact path may have.
inline constexpr int kMinExactHops = 2;
inline constexpr int kMaxExactHops = 7;

// The per-hop tokens of a path text of `hops` hops: 40-digit upper-case fingerprints and
// two-letter upper-case country codes. An empty text gives no tokens (every hop takes its
// country from the country route). Throws the user's error for a refused path; pure, so callers
// can check a path before they change anything.
std::vector<std::string> parseExactPath(std::string_view text, int hops);

}  // namespace ombrix
