#pragma once
// The route measurement's curl command line, the reading of curl's transfer report, and the
// pieces of Tor's texts that tie the measured stream to its exit relay.
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

// The 24 arguments of the measurement's curl run; user is the stream's own SOCKS user name.
std::vector<std::wstring> measurementArguments(int socksPort, const std::string& user, const std::string& url);

// The SOCKS password of every measurement: the user name alone isolates the stream.
inline constexpr const char* kMeasurementPassword = "probing";
inline constexpr double kMeasurementBytes = 1048576;

struct MeasurementReport {
    double kbps = 0;       // kilobits per second
    double latencyMs = 0;  // time to the first byte
};

// curl's "%{json}" report: one JSON object whose "size_download", "speed_download" and
// "time_starttransfer" are numbers. Throws the JSON library's message, or "The measurement
// download was incomplete" for fewer than 1 MiB or a rate or first-byte time of 0 or less.
MeasurementReport readMeasurementReport(const std::string& output);

// The stream id (third word), circuit id (fifth word) and SOCKS user name of a "650 STREAM "
// event; empty where the event has none.
struct StreamEvent {
    std::string stream;
    std::string circuit;
    std::string socksUser;
};
StreamEvent readStreamEvent(const std::string& event);

// The IPv4 address (seventh word, empty when the line is shorter) of the first "r " line of a
// relay's network-status entry; nothing when the entry has no such line.
std::optional<std::string> relayAddressFromStatus(const std::string& entry);

}  // namespace ombrix
