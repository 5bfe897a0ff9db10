// The route measurement: 1 MiB over HTTPS through an isolated SOCKS stream, the exit relay that
// carried it, and the clean record it adds to the measurement history.
#include "common/connection_status.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "engine/curl_command.h"
#include "engine/engine_impl.h"
#include "engine/measurement_history.h"
#include "engine/measurement_report.h"
#include "engine/service_endpoints.h"
#include "torctl/reply_text.h"

#include <stdexcept>

namespace ombrix {

namespace {

using namespace std::chrono_literals;

constexpr auto kMeasurementTimeLimit = 50s;
// The downloaded body goes to NUL, so this bounds just curl's report and messages.
constexpr std::size_t kMeasurementOutputLimit = 65536;
constexpr std::size_t kCurlMessageBytes = 500;
constexpr int kRelayLookupTimeoutMs = 15000;

}  // namespace

void TorEngine::Impl::startMeasurement() {
    requireControl();
    if (!jsonTrue(state, "ready")) throw std::runtime_error("Wait until Tor is ready before measuring the route");
    // Tests the handle, not isRunning(): a curl that has ended but was not yet polled still counts
    // as a measurement in progress, and a second request is silently ignored.
    if (measurementProcess.process) return;

    // A fresh name for each run lets trackMeasurementStream() tell this run's streams from those
    // of earlier runs.
    measurementUser = "ombrix-measure-" + newId();
    measurementExitFingerprint.clear();
    measurementStreams.clear();
    // Taken at the start, so the history record names the route the download began with.
    measurementRoute = state["route"];
    measurementOutput.clear();
    measurementStartedAt = Clock::now();
    const std::wstring curl = findCurl(appFolder.native(), systemFolder);
    // Launched before the state changes: if this throws, the previous measurement result stays in
    // place.
    measurementProcess.launch(
        curl, measurementArguments(state["socksPort"].get<int>(), measurementUser, speedTestUrl()), appFolder);

    state["measurement"] = Json{{"state", "measuring"}, {"kbps", nullptr}, {"latencyMs", nullptr},
                                {"country", ""},         {"error", ""},     {"checkedAt", ""}};
    log("info", "Measuring a 1 MiB HTTPS download through an isolated Tor stream.");
}

// Ties the running download to an exit relay. A stream is recognised once by its SOCKS user name
// and then by its remembered id, so later events that lack the name still count.
void TorEngine::Impl::trackMeasurementStream(const std::string& event) {
    if (!measurementProcess.process) return;
    const StreamEvent stream = readStreamEvent(event);
    if (stream.socksUser == measurementUser) measurementStreams.insert(stream.stream);
    // Circuit "0" means the stream is not attached to a circuit yet, so there is no exit to note.
    if (stream.circuit == "0" || !measurementStreams.contains(stream.stream)) return;
    // The last hop of the circuit that carries the stream now; a later event may move it.
    for (const Json& circuit : state["circuits"]) {
        const auto id = circuit.find("id");
        const auto path = circuit.find("path");
        if (id == circuit.end() || *id != stream.circuit || path == circuit.end() || !path->is_array() ||
            path->empty())
            continue;
        // The exit is the last element of the path. Without a fingerprint it becomes empty, and
        // measuredExitCountry() then reports no country.
        measurementExitFingerprint = path->back().value("fingerprint", std::string());
    }
}

// Meant to be called repeatedly: each call takes what the pipe holds and returns while curl is
// still running. After the exit it turns the output into a result or an error and frees the
// process record.
void TorEngine::Impl::pollMeasurement() {
    if (!measurementProcess.process) return;
    measurementOutput += measurementProcess.readAvailable();
    // Checked before isRunning(), so a curl that has finished but is first noticed after 50
    // seconds is aborted as well.
    if (Clock::now() - measurementStartedAt > kMeasurementTimeLimit ||
        measurementOutput.size() > kMeasurementOutputLimit) {
        abortMeasurement("Route measurement exceeded its time or response limit");
        return;
    }
    if (measurementProcess.isRunning()) return;
    // Must come after the exit is seen and before close(), which discards unread output; the JSON
    // report may still be in the pipe.
    readRemainingOutput(measurementProcess, measurementOutput);
    const std::uint32_t exitCode = measurementProcess.exitCode();

    bool recorded = false;
    try {
        if (exitCode != 0) throw std::runtime_error(firstBytes(curlMessage(measurementOutput), kCurlMessageBytes));
        const MeasurementReport report = readMeasurementReport(measurementOutput);
        // Asked after the report has been accepted, because it may query Tor and wait up to 15
        // seconds.
        const std::string country = measuredExitCountry();
        state["measurement"] = Json{{"state", "complete"}, {"kbps", report.kbps}, {"latencyMs", report.latencyMs},
                                    {"country", country},   {"error", ""},          {"checkedAt", timeText(false)}};
        // The speed is still shown as complete, but no history record is added without a country.
        if (country.empty()) {
            state["measurement"]["error"] =
                "Speed measured, but its exit country could not be verified; excluded from country scoring.";
            log("info", "Route measurement complete; exit country was not attributable.");
        } else {
            recordOwn(Json{{"ts", unixSeconds()},
                                                   {"country", country},
                                                   {"ok", true},
                                                   {"quality", "clean"},
                                                   {"kbps", report.kbps},
                                                   {"latency_ms", report.latencyMs},
                                                   {"route", measurementRoute},
                                                   {"exitFingerprint", measurementExitFingerprint}});
            log("info", "Route measurement complete through " + country + ".");
            recorded = true;
        }
    } catch (const std::exception& failure) {
        // Changes three fields only. If curl failed or its report was refused, kbps and latencyMs
        // are still the nulls from startMeasurement().
        Json& measurement = state["measurement"];
        measurement["state"] = "error";
        measurement["error"] = firstBytes(failure.what(), kStoredFailureBytes);
        measurement["checkedAt"] = timeText(false);
        log("warn", std::string("Route measurement failed: ") + failure.what());
    }
    // The measured result stands whether or not its history record reaches the disk.
    if (recorded) saveSettingsOrReport();
    // Clears the process handle, which is what allows the next startMeasurement() to run.
    measurementProcess.close();
    measurementOutput.clear();
    measurementStreams.clear();
}

// Looks in the relayCountries cache first and asks Tor only for an unknown relay. An empty result
// means the exit was never seen, Tor cannot be asked, or its reply gave no usable address line.
std::string TorEngine::Impl::measuredExitCountry() {
    if (measurementExitFingerprint.empty()) return {};
    if (const auto known = relayCountries.find(measurementExitFingerprint); known != relayCountries.end())
        return known->second;
    if (!control.isConnected()) return {};
    // The same key forms the request and picks the value out of the reply, so the two must match.
    const std::string key = "ns/id/" + measurementExitFingerprint;
    const std::string entry = getinfoValue(control.sendCommand("GETINFO " + key, kRelayLookupTimeoutMs), key);
    const auto address = relayAddressFromStatus(entry);
    if (!address) return {};
    const std::string country = routeModel->countryOf(*address);
    // Remembered by fingerprint, so another measurement through this relay needs no query.
    relayCountries[measurementExitFingerprint] = country;
    return country;
}

// Ends a running measurement without a history record. It does nothing when none is running, so
// changeRoute() can call it unconditionally.
void TorEngine::Impl::abortMeasurement(const std::string& reason) {
    if (!measurementProcess.process) return;
    measurementProcess.close();
    measurementOutput.clear();
    measurementStreams.clear();
    Json& measurement = state["measurement"];
    measurement["state"] = "error";
    measurement["error"] = reason;
    measurement["checkedAt"] = timeText(false);
}

}  // namespace ombrix
