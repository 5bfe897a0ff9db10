// Tor's asynchronous events, the periodic status poll, and the circuit list with the hops'
// countries.
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/measurement_report.h"
#include "torctl/reply_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sstream>

namespace ombrix {

namespace {

// Caps the batches one pumpEvents call takes, so a steady flow of events cannot keep it from
// reaching updateStatus.
constexpr int kEventPasses = 8;
// Bounds on what Tor's answers can make of the snapshot: Tor builds at most 8 hops, and the
// circuits beyond the first 256 are not worth a larger snapshot and a slower tick.
constexpr size_t kCircuitLimit = 256;
constexpr size_t kHopLimit = 8;
// Each lookup is a round trip to Tor that may take up to kReplyMs, so countries fill in over
// several calls: nine new relays need three.
constexpr int kCountryLookupsPerTick = 3;
constexpr int kReplyMs = 15000;

bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// True for empty text too, so callers test for emptiness themselves.
bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next blank-separated word of text, which loses it and the blanks before it.
std::string_view nextWord(std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !isBlank(text[end])) ++end;
    // The word is a view into the caller's string and lives no longer than it. From " 12 34" this
    // returns "12" and leaves " 34"; at the end of the text it returns an empty word.
    const std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

// A bandwidth figure of an event; 0 when the word is not a number.
std::uint64_t counterWord(std::string_view word) {
    std::uint64_t value = 0;
    // from_chars stops at the first character that is not a digit, so "12x" counts as 12. An empty
    // word or a number beyond 64 bits reports an error and becomes 0.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() ? value : 0;
}

// "123" of 1 to 20 digits as an unsigned 64-bit number; throws beyond its range.
std::uint64_t counterValue(const std::string& text) { return std::stoull(text); }

}  // namespace

bool isValidCircuitId(const std::string& id) { return !id.empty() && id.size() <= 20 && allDigits(id); }

// Reads the leading number and clamps it: "85" gives 85, "150" gives 100 and "-5" gives 0. Text
// without a number, or one outside the range of int, gives nullopt, on which the callers keep the
// old percentage.
std::optional<int> bootstrapPercent(const char* text) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(std::clamp(value, 0L, 100L));
}

namespace {

// The text of a string member, or empty; no copy.
std::string_view textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                       : std::string_view();
}

}  // namespace

// Searches by id and returns last when there is no match. The id is a view into circuit, which
// must stay unchanged during the search.
Json::iterator findCircuit(Json::iterator first, Json::iterator last, const Json& circuit) {
    const std::string_view id = textOf(circuit, "id");
    return std::find_if(first, last, [id](const Json& entry) { return textOf(entry, "id") == id; });
}

// Decides whether traffic can flow now: one BUILT circuit of enough hops will do. CONTROLLER
// circuits count just for an advanced route, whose path is built over the control connection. With
// hopsNeeded 3, a built GENERAL circuit of 2 hops is not enough.
bool hasUsableCircuit(const Json& circuits, bool advanced, int hopsNeeded) {
    for (const Json& circuit : circuits) {
        const std::string_view purpose = textOf(circuit, "purpose");
        if (textOf(circuit, "status") == "BUILT" && (purpose == "GENERAL" || (advanced && purpose == "CONTROLLER")) &&
            circuit.value("hops", 0) >= hopsNeeded)
            return true;
    }
    return false;
}

void TorEngine::Impl::pumpEvents() {
    for (int pass = 0; pass < kEventPasses; ++pass) {
        std::vector<std::string> events = control.takeEvents();
        if (events.empty()) break;
        for (const std::string& event : events) applyEvent(event);
    }
    // Runs once after the batches, since the events may have changed the circuits and the
    // bootstrap percentage that the status is derived from.
    updateStatus();
}

// Dispatches on the event's prefix; the offsets given to substr and remove_prefix are the lengths
// of those prefixes. An event no branch knows changes nothing here but still reaches
// handOffRouteEvent below.
void TorEngine::Impl::applyEvent(const std::string& event) {
    if (startsWith(event, "650 CIRC ")) {
        applyCircuitEvent(trim(event.substr(9)));
    } else if (startsWith(event, "650 STATUS_CLIENT ")) {
        // A progress Tor cannot have meant leaves the value as it was.
        if (const auto percent = bootstrapPercent(replyValue(event, "PROGRESS").c_str())) state["bootstrap"] = *percent;
    } else if (startsWith(event, "650 BW ")) {
        std::string_view numbers(event);
        numbers.remove_prefix(7);
        // Tor names the bytes read first and the bytes written second: "650 BW 1200 300" is a
        // download rate of 1200 and an upload rate of 300. The order of these two calls matters,
        // as each consumes a word.
        const std::uint64_t down = counterWord(nextWord(numbers));
        const std::uint64_t up = counterWord(nextWord(numbers));
        state["transfer"]["downloadRate"] = down;
        state["transfer"]["uploadRate"] = up;
    } else if (startsWith(event, "650 SIGNAL NEWNYM")) {
        // Tor reports the signal whichever controller sent it, so the cooldown and the stale exit
        // follow from the event and not from the request. An exit still "unchecked" keeps that
        // state, because there is no earlier result to become stale.
        const auto now = Clock::now();
        identityCooldownEnd = now + kIdentityCooldown;
        ++identityGeneration;
        dropExitCheck();
        if (state["exit"].value("state", std::string()) != "unchecked") state["exit"] = staleExitStatus();
        exitCheckAnchor = now + kRecheckAfterNewIdentity;
    } else if (startsWith(event, "650 WARN ")) {
        log("warn", trim(event.substr(9)));
    } else if (startsWith(event, "650 ERR ")) {
        log("error", trim(event.substr(8)));
    }

    if (startsWith(event, "650 STREAM ")) trackMeasurementStream(event);
    handOffRouteEvent(event);
}

// Parses one circuit in the form shared by CIRC events and circuit-status: "7 BUILT
// $AAAA~one,$BBBB~two PURPOSE=GENERAL" becomes id "7" with two hops. Returns null for a bad id or
// a missing status, and callers skip such a line.
Json TorEngine::Impl::parseCircuitLine(const std::string& line) const {
    std::string_view rest(line);
    const std::string_view id = nextWord(rest);
    const std::string_view status = nextWord(rest);
    const std::string_view pathWord = nextWord(rest);
    if (!isValidCircuitId(std::string(id)) || status.empty()) return nullptr;

    Json path = Json::array();
    // A circuit without hops yet has no path word, and the third word may then be a KEY=value
    // pair. The leading '$' tells the two apart.
    if (!pathWord.empty() && pathWord[0] == '$') {
        size_t start = 0;
        // After the last entry start is one past the size, which ends the loop.
        while (start <= pathWord.size() && path.size() < kHopLimit) {
            size_t end = pathWord.find(',', start);
            if (end == std::string_view::npos) end = pathWord.size();
            const std::string_view entry = pathWord.substr(start, end - start);
            // A '~' or '=' parts the fingerprint from the nickname: "$AAAA~one" gives "AAAA" and
            // "one". Without either, the first 8 characters of the fingerprint serve as the name.
            const size_t separator = entry.find_first_of("~=");
            std::string fingerprint;
            if (separator == std::string_view::npos)
                fingerprint = entry.size() > 1 ? std::string(entry.substr(1)) : std::string();
            else if (separator > 1)
                fingerprint = std::string(entry.substr(1, separator - 1));
            // A fingerprint is hexadecimal, but a hostile one must not be cut inside a character.
            std::string name = separator == std::string_view::npos ? utf8Prefix(fingerprint, 8)
                                                                   : std::string(entry.substr(separator + 1));
            // Looked up before the fingerprint is moved into the hop. A relay not in the cache
            // gets an empty country, which annotateCircuitCountries can fill in later.
            const auto known = relayCountries.find(fingerprint);
            path.push_back(Json{{"name", std::move(name)},
                                {"fingerprint", std::move(fingerprint)},
                                {"country", known == relayCountries.end() ? std::string() : known->second}});
            start = end + 1;
        }
    }
    // Taken before path is moved into the result, which would leave nothing to count.
    const size_t hops = path.size();
    return Json{{"id", id}, {"status", status}, {"purpose", replyValue(line, "PURPOSE")}, {"hops", hops},
                {"path", std::move(path)}};
}

// Keeps the list in step between polls: an ended circuit is removed, a known one replaced and a
// new one appended. At kCircuitLimit new circuits are dropped, but known ones are still updated or
// removed.
void TorEngine::Impl::applyCircuitEvent(const std::string& body) {
    Json circuit = parseCircuitLine(body);
    if (circuit.is_null()) return;
    Json& circuits = state["circuits"];
    const auto found = findCircuit(circuits.begin(), circuits.end(), circuit);
    // A reference into circuit, so it must not be read once circuit has been moved into the list.
    const std::string& status = circuit["status"].get_ref<const std::string&>();
    if (status == "CLOSED" || status == "FAILED") {
        if (found != circuits.end()) circuits.erase(found);
    } else if (found != circuits.end()) {
        *found = std::move(circuit);
    } else if (circuits.size() < kCircuitLimit) {
        circuits.push_back(std::move(circuit));
    }
}

// Asks for everything in one command and rebuilds the circuit list from the answer, so a circuit
// that Tor no longer lists disappears even if its closing event was missed.
void TorEngine::Impl::pollStatus() {
    const std::string reply = control.sendCommand(
        "GETINFO version status/bootstrap-phase status/circuit-established circuit-status traffic/read traffic/written",
        kReplyMs);
    state["version"] = getinfoValue(reply, "version");
    const std::string phase = getinfoValue(reply, "status/bootstrap-phase");
    if (const auto percent = bootstrapPercent(replyValue(phase, "PROGRESS").c_str())) state["bootstrap"] = *percent;

    Json circuits = Json::array();
    const std::string listing = getinfoValue(reply, "circuit-status");
    size_t start = 0;
    while (start < listing.size() && circuits.size() < kCircuitLimit) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        Json circuit = parseCircuitLine(listing.substr(start, end - start));
        // Blank or malformed lines parse to null and do not count towards the limit.
        if (!circuit.is_null()) circuits.push_back(std::move(circuit));
        start = end + 1;
    }
    state["circuits"] = std::move(circuits);

    // These are running totals, kept beside the rates that BW events set. An empty or non-numeric
    // answer leaves the previous total.
    for (auto [key, member] : {std::pair{"traffic/read", "read"}, {"traffic/written", "written"}}) {
        const std::string value = getinfoValue(reply, key);
        if (!value.empty() && value.size() <= 20 && allDigits(value)) state["transfer"][member] = counterValue(value);
    }
    lastStatusPoll = Clock::now();
    updateStatus();
}

// Fills in the hops' countries from relayCountries, asking Tor for relays not cached yet. A relay
// shared by several circuits needs one lookup once its result is stored.
void TorEngine::Impl::annotateCircuitCountries() {
    int lookups = kCountryLookupsPerTick;
    for (Json& circuit : state["circuits"]) {
        for (Json& hop : circuit["path"]) {
            const std::string fingerprint = hop.value("fingerprint", std::string());
            // A relay fingerprint is 40 hexadecimal digits; a hop with another length is not put
            // into a command.
            if (fingerprint.size() != 40) continue;
            if (!relayCountries.count(fingerprint) && lookups > 0) {
                // Spent before the command is sent, so failing lookups use up the allowance too.
                --lookups;
                std::string country;
                try {
                    const std::string key = "ns/id/" + fingerprint;
                    const auto address =
                        relayAddressFromStatus(getinfoValue(control.sendCommand("GETINFO " + key, kReplyMs), key));
                    if (address) country = routeModel->countryOf(*address);
                } catch (const std::exception&) {
                    // A refused lookup costs just this hop its country, but with the connection
                    // gone the remaining lookups would fail as well, so the error goes to the
                    // caller.
                    if (!control.isConnected()) throw;
                }
                // Before bootstrap ends Tor may not have the consensus that names the relay yet:
                // an unanswered lookup is made again later instead of staying empty for the run.
                if (!country.empty() || state["bootstrap"] == 100) relayCountries[fingerprint] = country;
            }
            // Searched again because the lookup above may have just added the entry.
            const auto known = relayCountries.find(fingerprint);
            if (known != relayCountries.end()) hop["country"] = known->second;
        }
    }
}

void TorEngine::Impl::reopenSocks() {
    const std::string value = "127.0.0.1:" + state["socksPort"].dump() + " IsolateSOCKSAuth";
    control.sendCommand("SETCONF SocksPort=" + quoteString(value), kReplyMs);
}

}  // namespace ombrix
