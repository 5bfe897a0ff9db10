/*
 * Builds the curl command for a route measurement and reads the texts that come back. The command
 * discards the body and prints a JSON report, which readMeasurementReport() turns into a rate and
 * a delay. The other two readers pick fields by position from Tor's stream events and relay status
 * entries, linking the download to its exit.
 */
#include "engine/measurement_report.h"

#include "common/json.h"
#include "common/json_limits.h"
#include "common/text.h"
#include "engine/curl_command.h"
#include "torctl/reply_text.h"

#include <sstream>
#include <stdexcept>

namespace ombrix {

namespace {

// The n-th (0-based) word of text separated by blanks, tabs, CR and LF; empty past the last.
std::string wordAt(const std::string& text, std::size_t n) {
    std::istringstream words(text);
    std::string word;
    // Reads n + 1 words, so index 0 takes one read; running out early gives an empty string.
    for (std::size_t i = 0; i <= n; ++i)
        if (!(words >> word)) return {};
    return word;
}

}  // namespace

std::vector<std::wstring> measurementArguments(int socksPort, const std::string& user, const std::string& url) {
    std::vector<std::wstring> arguments = curlThroughTorArguments(15, 45, socksPort);
    const std::vector<std::wstring> rest = {L"--proxy-user", utf8ToWide(user + ":" + kMeasurementPassword),
                                            L"--output",     L"NUL",
                                            L"--write-out",  L"%{json}",
                                            L"--url",        fromUtf8(url)};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    return arguments;
}

MeasurementReport readMeasurementReport(const std::string& output) {
    // A document that is not an object fails at the first lookup with the library's message.
    const Json report = parseJsonBounded(output, "The measurement report is nested too deeply.");
    const double size = report.at("size_download").get<double>();
    MeasurementReport result;
    // Bytes per second to kilobits per second: 250000 * 8 / 1000 = 2000.
    result.kbps = report.at("speed_download").get<double>() * 8 / 1000;
    result.latencyMs = report.at("time_starttransfer").get<double>() * 1000;
    // Rejects a transfer that ended early even though curl reported figures for it.
    if (size < kMeasurementBytes || result.kbps <= 0 || result.latencyMs <= 0)
        throw std::runtime_error("The measurement download was incomplete");
    return result;
}

StreamEvent readStreamEvent(const std::string& event) {
    // For "650 STREAM 12 SUCCEEDED 7 ..." word 2 is stream 12 and word 4 is circuit 7.
    return {wordAt(event, 2), wordAt(event, 4), replyValue(event, "SOCKS_USERNAME")};
}

std::optional<std::string> relayAddressFromStatus(const std::string& entry) {
    std::size_t start = 0;
    while (start < entry.size()) {
        std::size_t end = entry.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text.
        if (end == std::string::npos) end = entry.size();
        const std::string line = entry.substr(start, end - start);
        // The blank after r keeps out other keywords that begin with the same letter.
        if (line.size() >= 2 && line.compare(0, 2, "r ") == 0) return wordAt(line, 6);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace ombrix
