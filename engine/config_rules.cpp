/*
 * Checks the settings, bridges and route sections of the configuration and throws a runtime error
 * with a sentence for the user at the first rule broken. The validators only read their argument;
 * normalizeRoute also rewrites the country lists in place. Bridge text is split by bridgeLinesOf
 * before validateBridges judges it line by line, and refuseBridgesWithEntryCountries compares two
 * sections that are each valid alone. Nothing is kept between calls, but the cross-check relies on
 * a bridges section of the shape validateBridges demands.
 */
#include "engine/config_rules.h"

#include "common/text.h"

#include <windows.h>

#include <cmath>
#include <set>
#include <stdexcept>

namespace ombrix {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The value of a JSON number as a whole number; false when it is no number or out of range.
bool wholeValue(const Json& value, long long& out) {
    // Unsigned comes first because is_number_integer is also true for unsigned values, and a huge
    // one read as signed would wrap to a negative number.
    if (value.is_number_unsigned()) {
        auto v = value.get<unsigned long long>();
        if (v > 1000000000000ULL) return false;
        out = static_cast<long long>(v);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<long long>();
        return true;
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // The range is checked before the cast, since converting a double that does not fit is
        // undefined. The cast cuts the fraction: 12.7 gives 12.
        if (!std::isfinite(v) || std::fabs(v) > 1e12) return false;
        out = static_cast<long long>(v);
        return true;
    }
    return false;
}

// A missing key reads as null and is refused as not a number. The integer test also refuses
// 9050.0, which wholeValue alone would take. Both 1024 and 65535 are allowed.
void checkPort(const Json& settings, const char* key) {
    const Json port = settings.value(key, Json());
    if (!port.is_number_integer()) throw std::runtime_error("Ports must be numbers");
    long long value = 0;
    if (!wholeValue(port, value) || value < 1024 || value > 65535)
        throw std::runtime_error("Ports must be between 1024 and 65535");
}

// Removes the torrc keyword once, in this exact spelling, so lines copied from a torrc and bare
// bridge lines end up alike.
std::string stripBridgePrefix(std::string line) {
    if (line.size() >= 7 && line.compare(0, 7, "Bridge ") == 0) line.erase(0, 7);
    return line;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Ordinal comparison does not depend on the user's language. The call returns 0 on failure and
// CSTR_EQUAL on a match, so the result must be compared with the constant and not used as a truth
// value.
bool equalsIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Only reads the path; whether it is absolute and exists is for validateSettings to check. find()
// gives end() for JSON that is not an object, so that case gets the same message.
std::filesystem::path settingsTorPath(const Json& settings) {
    const auto torPath = settings.find("torPath");
    if (torPath == settings.end() || !torPath->is_string())
        throw std::runtime_error("Select an existing absolute path to tor.exe");
    return std::filesystem::path(utf8ToWide(torPath->get<std::string>()));
}

bool isAbsoluteWindowsPath(const std::wstring& path) {
    // "C:\Tor" passes, but "C:Tor" does not, as Windows resolves it against the current folder of
    // that drive. The size test guards the three indexes.
    if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2]) &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')))
        return true;
    // \\server\share, \\?\ and \\.\ roots.
    return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

void refuseControlCharacters(const std::string& text) {
    // Read as unsigned because bytes of multi-byte UTF-8 characters would be negative as plain
    // char and so be refused. Tabs and line breaks are below 0x20 and are refused.
    for (unsigned char c : text)
        if (c < 0x20) throw std::runtime_error("Control characters are not allowed");
}

void validateSettings(const Json& settings) {
    const std::filesystem::path torPath = settingsTorPath(settings);
    const std::wstring& text = torPath.native();
    // The disk is asked last, only once the text is an absolute path ending in tor.exe.
    if (!isAbsoluteWindowsPath(text) || !equalsIgnoringCase(torPath.filename().native(), L"tor.exe") ||
        !std::filesystem::is_regular_file(torPath))
        throw std::runtime_error("Select an existing absolute path to tor.exe");

    checkPort(settings, "socksPort");
    checkPort(settings, "controlPort");
    // Indexing const JSON needs the key to exist, which the two checkPort calls have established.
    if (settings["socksPort"] == settings["controlPort"])
        throw std::runtime_error("SOCKS and control ports must be different");

    for (const char* key : {"autoStart", "minimizeToTray", "notifications", "launchAtLogin", "updateCheck", "updateAsked"}) {
        if (!settings.contains(key) || !settings[key].is_boolean()) throw std::runtime_error("Invalid setting value");
    }

    const auto autoCheck = settings.find("autoCheckSeconds");
    long long seconds = 0;
    // 0 means off; 1 to 14 are refused, 15 and 3600 accepted. A missing key is an error, not
    // "off".
    if (autoCheck == settings.end() || !wholeValue(*autoCheck, seconds) || (seconds != 0 && (seconds < 15 || seconds > 3600)))
        throw std::runtime_error("Exit checks must be off, or 15\u20133600 seconds apart");

    const Json theme = settings.value("theme", Json());
    if (theme != "dark" && theme != "light" && theme != "system") throw std::runtime_error("Unknown theme");

    refuseControlCharacters(toUtf8(text));
}

bool isBridgeTransport(const std::string& type) {
    return type == "obfs4" || type == "webtunnel" || type == "snowflake" || type == "meek-azure";
}

// The word that bridge lines start with, which differs from the setting's name for meek-azure
// alone.
std::string transportWord(const std::string& type) { return type == "meek-azure" ? "meek_lite" : type; }

std::vector<std::string> bridgeLinesOf(const std::string& lines) {
    std::vector<std::string> result;
    size_t start = 0;
    // With <=, a text ending in a line break gives one last empty piece, which is dropped like any
    // blank line. Since start moves past the end after the last piece, the loop ends.
    while (start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string piece = trim(lines.substr(start, end - start));
        if (!piece.empty()) result.push_back(stripBridgePrefix(piece));
        start = end + 1;
    }
    return result;
}

// Type, size and lines are checked even while bridges are off, so a stored list is already valid
// when they are turned on. Only the demand for at least one line depends on "enabled".
void validateBridges(const Json& bridges) {
    if (!bridges.is_object() || !bridges.contains("enabled") || !bridges["enabled"].is_boolean())
        throw std::runtime_error("Invalid bridges setting");
    const bool enabled = bridges["enabled"].get<bool>();

    const Json* typeValue = bridges.contains("type") ? &bridges["type"] : nullptr;
    if (!typeValue || !typeValue->is_string() || !isBridgeTransport(typeValue->get<std::string>()))
        throw std::runtime_error("Unsupported bridge transport");
    const std::string word = transportWord(typeValue->get<std::string>());

    if (!bridges.contains("lines") || !bridges["lines"].is_string()) throw std::runtime_error("Bridge lines must be text");
    const std::string lines = bridges["lines"].get<std::string>();
    if (lines.size() > 65536) throw std::runtime_error("Bridge list is too large");
    const std::vector<std::string> bridgeLines = bridgeLinesOf(lines);
    if (enabled && bridgeLines.empty())
        throw std::runtime_error("Paste at least one bridge line before enabling bridges");

    size_t count = 0;
    for (const std::string& line : bridgeLines) {
        // Counted before the test, so the 100th line passes and the 101st throws.
        if (++count > 100) throw std::runtime_error("Use at most 100 bridge lines");
        refuseControlCharacters(line);
        // torrc takes everything after '#' as a comment: the bridge would silently lose its tail.
        if (line.find('#') != std::string::npos)
            throw std::runtime_error("Bridge lines cannot contain '#'. Paste each bridge line without comments.");
        // The space belongs to the match, so a longer word that merely starts with the transport's
        // name is refused. For meek-azure, lines must start with "meek_lite ". A line shorter than
        // the prefix simply compares unequal.
        if (line.compare(0, word.size() + 1, word + " ") != 0)
            throw std::runtime_error("Every bridge line must use the selected " + word + " transport");
    }
}

// A missing or non-list "entry" passes here, as normalizeRoute refuses it. Run validateBridges
// first: value() throws a JSON type error if "enabled" is not a boolean.
void refuseBridgesWithEntryCountries(const Json& route, const Json& bridges) {
    const Json* entry = route.contains("entry") ? &route["entry"] : nullptr;
    if (bridges.value("enabled", false) && entry && entry->is_array() && !entry->empty())
        throw std::runtime_error(
            "Bridges and entry countries cannot be used together: with bridges, the bridge is the entry. Clear the "
            "entry countries on the Route page, or turn bridges off.");
}

// Lists are replaced one at a time, so an error in "exit" leaves "entry" and "middle" already
// rewritten. Pass a copy if the old route must survive a refusal.
void normalizeRoute(Json& route) {
    for (const char* key : {"entry", "middle", "exit"}) {
        if (!route.is_object() || !route.contains(key) || !route[key].is_array() || route[key].size() > 64)
            throw std::runtime_error("Invalid country selection");
        Json codes = Json::array();
        std::set<std::string> seen;
        for (const Json& element : route[key]) {
            if (!element.is_string()) throw std::runtime_error("Countries must be two-letter codes");
            std::string code = element.get<std::string>();
            if (code.size() != 2 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1]))
                throw std::runtime_error("Countries must be two-letter codes");
            for (char& c : code)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // The set only answers whether a code was seen; the array keeps the order of first
            // appearance. ["de", "NL", "DE"] becomes ["DE", "NL"]. The limit of 64 counts entries
            // before duplicates go.
            if (seen.insert(code).second) codes.push_back(code);
        }
        route[key] = std::move(codes);
    }
    for (const char* key : {"performance", "safety"}) {
        // A missing slider passes as 50, but the default is not written into the route.
        long long value = 50;
        if (route.contains(key) && !wholeValue(route[key], value))
            throw std::runtime_error("Route sliders must be between 0 and 100");
        if (value < 0 || value > 100) throw std::runtime_error("Route sliders must be between 0 and 100");
    }
}

}  // namespace ombrix
