// torrc generation and the checks every configuration passes before Tor is started with it.
#include "common/elevation.h"
#include "common/files.h"
#include "common/text.h"
#include "engine/config_rules.h"
#include "engine/engine_impl.h"
#include "engine/torrc_paths.h"

#include <stdexcept>
#include <system_error>

namespace ombrix {

namespace {

// Only a JSON integer passes, so a string such as "9050 extra" throws instead of adding words to a
// port line; the result is the plain decimal digits.
std::string portText(const Json& port) {
    if (!port.is_number_integer()) throw std::runtime_error("Ports must be numbers");
    return port.dump();
}

// {DE},{NL}; empty when the list is null or empty.
std::string nodeList(const Json& codes) {
    std::string list;
    if (codes.is_null()) return list;
    for (const Json& code : codes) {
        const std::string text = code.get<std::string>();
        // This comes before the code joins the list, since a line break inside it would end the
        // option and begin another one in torrc. An element that is not a string throws in get().
        refuseControlCharacters(text);
        if (!list.empty()) list += ',';
        list += '{' + text + '}';
    }
    return list;
}

// The error_code overload makes a failed lookup count as absent instead of throwing.
bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Stricter than fileExists: a folder that bears the program's name does not pass.
bool regularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::wstring normalisedText(const std::filesystem::path& path) {
    return std::filesystem::path(path).make_preferred().lexically_normal().make_preferred().native();
}

}  // namespace

// Works in memory and throws on a value it cannot write, so a caller that writes the result
// afterwards never leaves half a configuration on disk. Keys read through at() must exist, even
// when their value is null.
std::string TorEngine::Impl::buildTorrc(const Json& settings, const Json& route, const Json& bridges) const {
    std::string text = "# Managed by Ombrix. Persistent settings are in settings.json.\n";
    auto line = [&text](const std::string& option) { text += option + '\n'; };

    line("DataDirectory " + torrcQuotedPath(torDataFolder));
    // SocksPort 0 turns Tor's SOCKS listener off, and settings["socksPort"] is then not read at
    // all. Otherwise IsolateSOCKSAuth keeps streams with different SOCKS credentials on separate
    // circuits.
    if (route.value("preset", std::string()) == "advanced")
        line("SocksPort 0");
    else
        line("SocksPort 127.0.0.1:" + portText(settings.at("socksPort")) + " IsolateSOCKSAuth");
    line("ControlPort 127.0.0.1:" + portText(settings.at("controlPort")));
    line("CookieAuthentication 1");
    line("CookieAuthFile " + torrcQuotedPath(cookiePath));
    line("ClientOnly 1");
    line("AvoidDiskWrites 1");
    line("SafeSocks 1");
    line("Log notice stdout");
    // With 0 Tor attaches new streams to circuits itself; with 1 they would wait for a controller
    // to do it.
    line("__LeaveStreamsUnattached 0");

    const Path geoip6Path = appFolder / L"Tor" / L"geoip6";
    if (fileExists(geoipPath)) line("GeoIPFile " + torrcQuotedPath(geoipPath));
    if (fileExists(geoip6Path)) line("GeoIPv6File " + torrcQuotedPath(geoip6Path));

    bool anyCountry = false;
    // An empty list writes no option, but one filled list is enough for StrictNodes 1. With entry
    // and middle null and exit ["DE"], the result is "ExitNodes {DE}" and "StrictNodes 1".
    for (auto [key, option] : {std::pair{"entry", "EntryNodes "}, {"middle", "MiddleNodes "}, {"exit", "ExitNodes "}}) {
        const std::string list = nodeList(route.at(key));
        if (list.empty()) continue;
        line(option + list);
        anyCountry = true;
    }
    line(anyCountry ? "StrictNodes 1" : "StrictNodes 0");

    if (bridges.at("enabled").get<bool>()) {
        const std::string type = bridges.at("type").get<std::string>();
        // The type is a word of the plugin line: any other text could name a program for Tor to run.
        if (!isBridgeTransport(type)) throw std::runtime_error("Unsupported bridge transport");
        // Found beside the configured tor.exe: C:\App\Tor\tor.exe gives
        // C:\App\Tor\PluggableTransports.
        const Path transports = torPathFromSettings(settings).parent_path() / L"PluggableTransports";
        Path program = transports / L"lyrebird.exe";
        // Only obfs4 has a second program to fall back on. The error below names the last one
        // tried, so for obfs4 with neither present it names obfs4proxy.exe.
        if (!fileExists(program) && type == "obfs4") program = transports / L"obfs4proxy.exe";
        if (!regularFile(program))
            throw std::runtime_error("Bridge transport executable is missing: " + pathToUtf8(program));
        // Tor splits this line at blanks and keeps quotes, so the program must be one plain word.
        const std::string programWord = torrcProgramWord(program, torWorkingFolder());
        line("UseBridges 1");
        line("ClientTransportPlugin " + transportWord(type) + " exec " + programWord);
        for (const std::string& bridge : bridgeLinesOf(bridges.at("lines").get<std::string>())) {
            refuseControlCharacters(bridge);
            line("Bridge " + bridge);
        }
    } else {
        line("UseBridges 0");
    }
    return text;
}

// Both paths are normalised first and compared without letter case, as Windows file names are.
void requirePackagedTorPath(const std::filesystem::path& appFolder, const std::filesystem::path& torPath) {
    const std::wstring packaged = normalisedText(appFolder / L"Tor" / L"tor.exe");
    const std::wstring configured = normalisedText(torPath);
    if (!equalsIgnoringCase(packaged, configured))
        throw std::runtime_error(
            "While Ombrix runs as administrator it only starts the Tor it was installed with. Set the Tor path in "
            "Settings back to " +
            toUtf8(packaged) + ", or turn off Run as administrator.");
}

// The limit applies when both conditions hold, because a program started by an elevated process
// inherits its rights. In other cases the configured path is not compared.
void TorEngine::Impl::checkElevatedTorPath(const Json& settings) const {
    if (!update::isElevated() || !update::isInstalledCopy()) return;
    requirePackagedTorPath(appFolder, torPathFromSettings(settings));
}

void TorEngine::Impl::writeStoredTorrc() {
    // Tor's configuration is made of the user's settings, never of defaults shown in their place.
    if (settingsUnread()) throw std::runtime_error(startRefusedNotice(settingsFile.failure()));
    ensureDataFolders();
    // buildTorrc runs first, as an argument, so when it throws the torrc already on disk stays as
    // it was.
    writeFileAtomic(torrcPath, buildTorrc(state["settings"], state["route"], state["bridges"]));
}

// Returns the text Tor has accepted and leaves torrcPath alone. The cheap checks and the elevated
// path check come first, because the last step runs the configured program.
std::string TorEngine::Impl::prepareTorrc(const Json& settings, const Json& route, const Json& bridges) {
    if (settingsUnread()) throw std::runtime_error(startRefusedNotice(settingsFile.failure()));
    validateSettings(settings);
    validateBridges(bridges);
    checkElevatedTorPath(settings);
    Json normalised = route;
    // Done on a copy, before the bridge check, so that check and buildTorrc see the same
    // normalised route and the caller's stays unchanged.
    normalizeRoute(normalised);
    refuseBridgesWithEntryCountries(normalised, bridges);
    const std::string text = buildTorrc(settings, normalised, bridges);

    const Path candidate = dataFolder / L"torrc.candidate";
    ensureDataFolders();
    writeFileAtomic(candidate, text);
    std::error_code ignored;
    try {
        // Its output is not looked at: only an exception counts as refusal, and it reaches the
        // caller once the candidate is removed. The removals use an error_code so that a failed
        // delete cannot replace that exception.
        runProcessCapture(torPathFromSettings(settings).native(), {L"--verify-config", L"-f", candidate.native()}, 15);
    } catch (...) {
        std::filesystem::remove(candidate, ignored);
        throw;
    }
    std::filesystem::remove(candidate, ignored);
    return text;
}

}  // namespace ombrix
