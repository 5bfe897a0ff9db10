/*
 * Checks the JSON arguments of actions before they are used and throws std::runtime_error with a
 * readable message at the first problem. One pass covers depth and text encoding for the whole
 * tree. The readers fetch single values by name, and the route checks build on those readers.
 */
#include "engine/action_arguments.h"

#include "common/json_limits.h"
#include "common/text.h"
#include "route/exact_path.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

constexpr std::size_t kMaxSavedPathBytes = 1000;

// Being noreturn, it can end a function such as wholeArgument that must otherwise return a value.
[[noreturn]] void refuse(const std::string& name, const char* what) {
    throw std::runtime_error("The argument \"" + name + "\" must be " + what + ".");
}

}  // namespace

// Walks the tree with its own list instead of recursion. The list holds pointers into args, so
// args must stay unchanged during the walk.
void refuseUnstorableArguments(const Json& args) {
    if (!jsonNestingWithin(args)) throw std::runtime_error("Action arguments are nested too deeply.");
    // Each value with the dotted name of the argument it belongs to; list items take the list's name.
    std::vector<std::pair<const Json*, std::string>> pending{{&args, std::string()}};
    while (!pending.empty()) {
        // The entry is moved out before pop_back destroys it.
        auto [value, name] = std::move(pending.back());
        pending.pop_back();
        if (value->is_string()) {
            if (!isValidUtf8(value->get_ref<const std::string&>())) refuse(name, "valid UTF-8 text");
        } else if (value->is_object()) {
            for (auto item = value->begin(); item != value->end(); ++item) {
                // The message leaves the name out, because the name itself is the ill-formed text.
                if (!isValidUtf8(item.key())) throw std::runtime_error("Argument names must be valid UTF-8 text.");
                // For {"route": {"exit": ["de"]}} the text "de" is reported as "route.exit".
                pending.emplace_back(&item.value(), name.empty() ? item.key() : name + "." + item.key());
            }
        } else if (value->is_array()) {
            for (const Json& item : *value) pending.emplace_back(&item, name);
        }
    }
}

std::string textArgument(const Json& args, const char* name) {
    const auto found = args.find(name);
    if (found == args.end() || !found->is_string()) refuse(name, "text");
    return found->get<std::string>();
}

// The fallback applies only when the name is absent; a null or a number under that name is still
// refused.
std::string textArgument(const Json& args, const char* name, const std::string& fallback) {
    return args.contains(name) ? textArgument(args, name) : fallback;
}

int wholeArgument(const Json& args, const char* name, int fallback) {
    const auto found = args.find(name);
    if (found == args.end()) return fallback;
    // The range is checked on the JSON value before get<int>, so a huge number cannot be cut down
    // to an int that looks valid.
    if (found->is_number_integer() && *found >= -1000000 && *found <= 1000000) return found->get<int>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Accepts a whole number written as a fraction: 3.0 gives 3, while 3.5 is refused.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= 1000000)
            return static_cast<int>(value);
    }
    refuse(name, "a whole number");
}

void checkRouteRequest(const Json& args) {
    // Called only for its exception; the text itself is not needed.
    if (args.contains("preset")) textArgument(args, "preset");
    // contains must come first, because args is const and [] cannot add a missing key.
    for (const char* key : {"performance", "safety"})
        if (args.contains(key) && !args[key].is_number())
            throw std::runtime_error("Route sliders must be between 0 and 100");
    for (const char* key : {"entry", "middle", "exit"})
        if (args.contains(key) && !args[key].is_array()) refuse(key, "a list of country codes");
}

void checkSavedPath(const Json& route) {
    // A missing path counts as empty and passes. The limit counts bytes, not characters, and the
    // message repeats the number, so both must change together.
    if (textArgument(route, "path", std::string()).size() > kMaxSavedPathBytes)
        throw std::runtime_error("A custom path must be at most 1000 bytes long.");
    // A route without "hops" is checked as 3. The message below writes its bounds out, so it must
    // follow any change to the constants.
    const int hops = wholeArgument(route, "hops", 3);
    if (hops < kMinExactHops || hops > kMaxExactHops)
        throw std::runtime_error("Circuit length must be between 2 and 7 hops.");
}

}  // namespace ombrix
