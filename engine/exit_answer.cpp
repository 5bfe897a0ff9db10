/*
 * Prepares the command line for an exit check and turns the text that comes back into an
 * ExitAnswer. The reader either returns an answer with both fields taken from the document or
 * throws, so a caller never works with a half-filled one.
 */
#include "engine/exit_answer.h"

#include "common/json.h"
#include "common/json_limits.h"
#include "engine/curl_command.h"
#include "common/text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace ombrix {

std::vector<std::wstring> exitCheckArguments(int socksPort, const std::string& url) {
    std::vector<std::wstring> arguments = curlThroughTorArguments(10, 30, socksPort);
    arguments.push_back(L"--url");
    arguments.push_back(fromUtf8(url));
    return arguments;
}

bool isIpAddress(const std::string& text) {
    // inet_pton reads up to a NUL: "1.2.3.4\0junk" must not pass as an address.
    if (text.find('\0') != std::string::npos) return false;
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the content is discarded,
    // as only the return value matters.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

ExitAnswer readExitAnswer(const std::string& output) {
    const Json answer = parseJsonBounded(output, "The exit service's answer is nested too deeply.");
    ExitAnswer result;
    result.ip = answer.at("IP").get<std::string>();
    if (!isIpAddress(result.ip)) throw std::runtime_error("Exit service returned an invalid IP address");
    result.isTor = answer.at("IsTor").get<bool>();
    return result;
}

}  // namespace ombrix
