#pragma once
// The exit check's curl command line and the strict reading of the exit-check service's answer.
#include <string>
#include <vector>

namespace ombrix {

// The 18 arguments of the exit check's curl run.
std::vector<std::wstring> exitCheckArguments(int socksPort, const std::string& url);

struct ExitAnswer {
    std::string ip;  // exactly as the service sent it
    bool isTor = false;
};

// The whole output as one JSON document (no comments) with a string "IP" that is an IPv4 or
// IPv6 address and a boolean "IsTor". Throws the JSON library's message, or "Exit service
// returned an invalid IP address".
ExitAnswer readExitAnswer(const std::string& output);

// An IPv4 address in dotted form, or else an IPv6 address, as inet_pton reads them.
bool isIpAddress(const std::string& text);

}  // namespace ombrix
