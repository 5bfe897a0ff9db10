// Tor's standard output in the engine log (with bootstrap progress and the unbuildable-route
// notice), and country lists from the consensus Tor cached in an earlier run.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"

namespace ombrix {

namespace {

// Checked only after the complete lines are taken out, so it bounds the unfinished tail that
// torOutput carries from one call to the next.
constexpr size_t kPartialLineLimit = 65536;
constexpr size_t kLoggedPartBytes = 4096;
constexpr std::uintmax_t kCachedConsensusLimit = 67108864;
constexpr auto kCachedCountryRetry = std::chrono::seconds(10);

// Size and time of the last change of a file, as text; empty when they cannot be read.
std::string fileSignature(const std::filesystem::path& path) {
    // Two error codes, because a successful second call would clear an error left by the first.
    std::error_code sizeError, timeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    const auto time = std::filesystem::last_write_time(path, timeError);
    if (sizeError || timeError) return {};
    // The closing space parts the signature from the message appended to it in
    // loadCachedCountryLists.
    return std::to_string(size) + ' ' + std::to_string(time.time_since_epoch().count()) + ' ';
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A line with neither mark counts as info; with both, warn wins.
const char* levelOf(const std::string& text) {
    if (contains(text, "[warn]")) return "warn";
    if (contains(text, "[err]")) return "error";
    return "info";
}

}  // namespace

void TorEngine::Impl::pumpTorOutput() {
    torOutput += torProcess.readAvailable();
    size_t start = 0;
    // With "ab\ncd\nef", start moves to 3, then 6; the single erase below leaves "ef" to be
    // completed by a later read.
    for (size_t end = torOutput.find('\n'); end != std::string::npos; end = torOutput.find('\n', start)) {
        const std::string text = trim(torOutput.substr(start, end - start));
        start = end + 1;
        if (!text.empty()) handleTorLine(text);
    }
    torOutput.erase(0, start);
    // A tail of exactly 65536 bytes still waits. Past that, its first 4096 bytes are logged and
    // the whole tail is dropped; what follows is read as a new line.
    if (torOutput.size() > kPartialLineLimit) {
        log("warn", torOutput.substr(0, kLoggedPartBytes));
        torOutput.clear();
    }
}

void TorEngine::Impl::handleTorLine(const std::string& text) {
    log(levelOf(text), text);
    const size_t at = text.find("Bootstrapped ");
    // 13 is the length of "Bootstrapped ", so parsing starts right at the number; without a
    // percentage the old value stays.
    if (at != std::string::npos)
        if (const auto percent = bootstrapPercent(text.c_str() + at + 13)) state["bootstrap"] = *percent;
    // The flag lets only the first such line set lastError; repeats are still logged above.
    if (contains(text, "Failed to find node for hop") && !routeUnbuildable) {
        routeUnbuildable = true;
        // The conditional yields a temporary copy, which the const reference keeps alive.
        const Json& entry = state["route"].contains("entry") ? state["route"]["entry"] : Json::array();
        // The space after "hop #1" keeps "hop #10" from matching. Saved guards are blamed only
        // when the route restricts entry countries.
        state["lastError"] =
            contains(text, "hop #1 ") && !entry.empty()
                ? "The applied route cannot be built: Tor's saved entry guards are all outside the selected entry "
                  "countries. Reset saved guards, or choose another entry country."
                : "The applied route cannot be built: no usable relay in the selected countries. Apply a different "
                  "route or restore Tor defaults.";
        // Unlike the errors set by recordFailure, which are marked transient.
        lastErrorTransient = false;
        log("warn", "The applied route cannot be built; change the route or restore Tor defaults.");
    }
}

void TorEngine::Impl::loadCachedCountryLists() {
    const Json& lists = state["availableCountries"];
    // A filled middle list, such as one restored from settings.json, is never replaced from the
    // cache.
    if (lists.is_object() && lists.contains("middle") && !lists["middle"].empty()) return;
    const auto now = Clock::now();
    // The zero time point means no attempt yet, so the first call goes ahead. Failed attempts also
    // start the 10 s wait.
    if (lastCachedCountryAttempt != Clock::time_point{} && now - lastCachedCountryAttempt < kCachedCountryRetry) return;
    lastCachedCountryAttempt = now;

    for (const char* name : {"cached-consensus", "cached-microdesc-consensus"}) {
        const Path path = torDataFolder / name;
        try {
            std::error_code error;
            const auto status = std::filesystem::status(path, error);
            if (status.type() == std::filesystem::file_type::not_found) {
                // Forgotten with the file, so the same failure is told again if the file returns.
                cachedConsensusWarnings.erase(name);
                continue;
            }
            if (error) throw std::filesystem::filesystem_error("status", path, error);
            if (status.type() != std::filesystem::file_type::regular) continue;
            // A throw here leaves the current lists as they were, and the loop goes on to the next
            // name.
            state["availableCountries"] = routeModel->countryListsFromText(readFileLimited(path, kCachedConsensusLimit));
            cachedConsensusWarnings.clear();
            log("info", std::string("Country lists loaded from ") + name + ".");
            return;
        } catch (const std::exception& failure) {
            // The same file failing in the same way every 10 s is told once; a file Tor has
            // rewritten, or a start of Tor, may end it, and then a failure is told again.
            const std::string message = std::string("Cached consensus unusable (") + name + "): " + failure.what();
            // A first failure finds an empty entry here, which differs from the message, so it is
            // logged.
            std::string& told = cachedConsensusWarnings[name];
            const std::string seen = fileSignature(path) + message;
            if (told != seen) log("warn", message);
            told = seen;
        }
    }
}

}  // namespace ombrix
