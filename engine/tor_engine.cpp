// The engine object: its folders, the state snapshot and the loading of settings.json.
#include "engine/tor_engine.h"

#include "common/countries.h"
#include "common/error_text.h"
#include "common/files.h"
#include "common/json_limits.h"
#include "common/text.h"
#include "engine/config_rules.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/measurement_history.h"
#include "engine/route_actions.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ombrix {

namespace {

// A saved path is repaired only when it is absolute; a relative one is never replaced.
bool savedPathMissing(const std::filesystem::path& path) {
    if (!isAbsoluteWindowsPath(path.native())) return false;
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

const char kWrongSavedType[] = "A saved setting has a value of the wrong type";

// The parser's own words do not reach the user: a fault is named by its place in the file.
Json parseSavedSettings(const std::string& text) {
    try {
        return parseJsonBounded(text, "Saved settings are nested too deeply");
    } catch (const Json::parse_error& error) {
        throw std::runtime_error("settings.json is not valid JSON (fault at byte " + std::to_string(error.byte) + ")");
    }
}

// A saved route record the actions can find and show: an object whose id, name, time, preset
// and path are text where present.
bool isSavedRouteRecord(const Json& record) {
    if (!record.is_object()) return false;
    for (const char* key : {"id", "name", "time", "preset", "path"}) {
        const auto value = record.find(key);
        if (value != record.end() && !value->is_string()) return false;
    }
    return true;
}

// Keeps the first cap records of the right shape, in their order.
void boundSavedRoutes(Json& list, std::size_t cap) {
    Json kept = Json::array();
    for (Json& record : list) {
        if (kept.size() == cap) break;
        if (isSavedRouteRecord(record)) kept.push_back(std::move(record));
    }
    list = std::move(kept);
}

// Country lists of known codes only, each once, sorted: at most the country table.
Json boundedCountryLists(const Json& saved) {
    Json lists = emptyCountryLists();
    for (const char* key : {"entry", "middle", "exit"}) {
        const auto list = saved.find(key);
        if (list == saved.end() || !list->is_array()) continue;
        std::set<std::string> codes;
        for (const Json& item : *list) {
            if (!item.is_string()) continue;
            const int row = countryIndex(item.get<std::string>());
            if (row >= 0) codes.insert(kCountries[row].code);
        }
        lists[key] = codes;
    }
    return lists;
}

}  // namespace

std::filesystem::path engineDataFolder() {
    std::vector<wchar_t> buffer(32768);
    DWORD length = GetEnvironmentVariableW(L"OMBRIX_DATA_DIR", buffer.data(), static_cast<DWORD>(buffer.size()));
    std::filesystem::path folder;
    if (length >= 1 && length <= 32767) {
        folder = std::wstring(buffer.data(), length);
    } else {
        PWSTR known = nullptr;
        HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known);
        if (FAILED(result) || !known) {
            CoTaskMemFree(known);
            throw std::runtime_error("Local application data folder unavailable");
        }
        folder = std::filesystem::path(known) / L"Ombrix";
        CoTaskMemFree(known);
    }
    return std::filesystem::absolute(folder);
}

TorEngine::Impl::Impl(std::wstring appFolderText) : appFolder(std::move(appFolderText)) {
    dataFolder = engineDataFolder();
    torDataFolder = dataFolder / L"tor-data";
    ensureDataFolders();
    torrcPath = dataFolder / L"torrc";
    settingsFile = SettingsFile(dataFolder / L"settings.json",
                                [this](const char* level, const std::string& message) { log(level, message); });
    cookiePath = torDataFolder / L"control_auth_cookie";
    geoipPath = appFolder / L"Tor" / L"geoip";

    routeModel = std::make_unique<RouteModel>(geoipPath.native());

    Json working = defaultSettings(appFolder);
    state = Json{{"running", false},
                 {"connected", false},
                 {"ready", false},
                 {"controlReady", false},
                 {"bootstrap", 0},
                 {"status", "Stopped"},
                 {"version", ""},
                 {"pid", 0},
                 {"uptime", 0},
                 {"socksPort", 9050},
                 {"controlPort", 9051},
                 {"cooldown", 0},
                 {"circuits", Json::array()},
                 {"logs", Json::array()},
                 {"exit", defaultExitStatus()},
                 {"route", defaultRoute()},
                 {"bookmarks", Json::array()},
                 {"history", Json::array()},
                 {"bridges", defaultBridges()},
                 {"settings", working},
                 {"transfer", defaultTransferCounters()},
                 {"dataDirectory", pathToUtf8(dataFolder)},
                 {"operation", ""},
                 {"lastError", ""},
                 {"geoipAvailable", std::filesystem::exists(geoipPath)},
                 {"availableCountries", emptyCountryLists()},
                 {"measurement", defaultMeasurementStatus()},
                 {"settingsUnread", false},
                 {"settingsGeneration", settingsGeneration},
                 {"settingsDefaults", false}};

    loadSavedSettings(kSettingsReadPatience);
    applyPorts();
    const Json& settings = state["settings"];
    autoStartPending = settings.contains("autoStart") && settings["autoStart"] == true;
    // Defaults say nothing about the user's choice: it is taken from the file once it is read.
    autoStartUnknown = settingsUnread();
    // The route planner reads an unreadable table as empty; say why relays show no country.
    if (state["geoipAvailable"] == true && !std::ifstream(geoipPath, std::ios::binary))
        log("warn", "Cannot read the GeoIP file " + pathToUtf8(geoipPath) + "; relay countries are unknown.");
    loadCachedCountryLists();
    log("info", "Ombrix ready. Tor traffic begins when you press Start.");
}

TorEngine::Impl::~Impl() = default;

void TorEngine::Impl::ensureDataFolders() {
    // A clean-up tool may remove the folder while the program runs; every writer comes here first.
    for (const Path& folder : {dataFolder, torDataFolder}) {
        std::error_code error;
        const auto type = std::filesystem::status(folder, error).type();
        if (type == std::filesystem::file_type::directory) continue;
        std::string reason = "a file of that name is in the way";
        if (type == std::filesystem::file_type::not_found) {
            std::filesystem::create_directories(folder, error);
            if (!error) continue;
            reason = error.message();
        } else if (error) {
            reason = error.message();
        }
        throw std::runtime_error("Cannot create the data folder " + pathToUtf8(folder) + ": " + reason);
    }
}

void TorEngine::Impl::loadSavedSettings(std::chrono::milliseconds patience) {
    const bool wasUnread = settingsUnread();
    const SettingsReadFailure failureBefore = settingsFile.failure();
    // The judge only reads: what it found is put in force once the file was read.
    std::optional<LoadedSettings> found;
    std::string reason;
    Json countriesSeen;
    const auto outcome = settingsFile.read(patience, [&](const std::optional<std::string>& text) {
        found.reset();
        countriesSeen = Json();
        try {
            found = readStoredParts(text, &countriesSeen);
            return true;
        } catch (const std::exception& failure) {
            reason = failureText(failure, kWrongSavedType);
            return false;
        }
    });
    switch (outcome) {
    case SettingsFile::ReadOutcome::Unread:
        settingsStayUnread(!wasUnread || failureBefore != settingsFile.failure());
        return;
    case SettingsFile::ReadOutcome::Loaded:
        putLoadedInForce(std::move(*found), wasUnread ? LoadOrigin::Unread : LoadOrigin::Launch);
        if (wasUnread) settingsBecameReadable(SettingsOutcome::Loaded);
        return;
    case SettingsFile::ReadOutcome::Broken:
        putDefaultsInForce(reason, countriesSeen);
        if (wasUnread) settingsBecameReadable(SettingsOutcome::Broken);
        return;
    case SettingsFile::ReadOutcome::Missing:
        if (wasUnread) settingsBecameReadable(SettingsOutcome::Missing);
        return;
    }
}

void TorEngine::Impl::putDefaultsInForce(const std::string& reason, const Json& countriesSeen) {
    StoredParts defaults = defaultStoredParts();
    if (countriesSeen.is_object()) defaults.countries = countriesSeen;
    installStoredParts(std::move(defaults));
    log("warn", "Could not load saved settings: " + reason);
    // What the file holds is kept, and waits for the user's save to replace it.
    defaultsNotice = kDefaultsActiveNotice;
    clearLastError();
}

TorEngine::Impl::StoredParts TorEngine::Impl::storedParts() const {
    return {state.at("settings"), state.at("route"),         state.at("bridges"), state.at("bookmarks"),
            state.at("history"),  state.at("availableCountries"), measurements};
}

TorEngine::Impl::StoredParts TorEngine::Impl::defaultStoredParts() const {
    return {defaultSettings(appFolder), defaultRoute(),         defaultBridges(), Json::array(),
            Json::array(),              state.at("availableCountries"), Json::array()};
}

void TorEngine::Impl::installStoredParts(StoredParts parts) {
    state["settings"] = std::move(parts.settings);
    state["route"] = std::move(parts.route);
    state["bridges"] = std::move(parts.bridges);
    state["bookmarks"] = std::move(parts.bookmarks);
    state["history"] = std::move(parts.history);
    state["availableCountries"] = std::move(parts.countries);
    measurements = std::move(parts.measurements);
}

TorEngine::Impl::LoadedSettings TorEngine::Impl::readStoredParts(const std::optional<std::string>& text,
                                                                 Json* countriesSeen) const {
    // readFileLimited's own words for a file over the limit.
    if (!text) throw std::runtime_error("File is too large: " + pathToUtf8(settingsPath()));
    const Json document = parseSavedSettings(*text);
    const bool isObject = document.is_object();
    LoadedSettings loaded{defaultStoredParts(), std::nullopt};
    StoredParts& parts = loaded.parts;
    // The country lists are taken even when the rest fails.
    if (isObject && document.contains("countries") && document["countries"].is_object()) {
        parts.countries = boundedCountryLists(document["countries"]);
        if (countriesSeen) *countriesSeen = parts.countries;
    }
    if (isObject && document.contains("settings")) {
        const Json& saved = document["settings"];
        if (!saved.is_object()) throw std::runtime_error("Invalid saved settings");
        for (auto item = saved.begin(); item != saved.end(); ++item) parts.settings[item.key()] = item.value();
    }

    bool torPathReplaced = false;
    if (parts.settings.contains("torPath") && parts.settings["torPath"].is_string()) {
        const Path saved = torPathFromSettings(parts.settings);
        const Path packaged = appFolder / L"Tor" / L"tor.exe";
        std::error_code error;
        if (savedPathMissing(saved) && std::filesystem::is_regular_file(packaged, error)) {
            parts.settings["torPath"] = pathToUtf8(packaged);
            torPathReplaced = true;
        }
    }
    validateSettings(parts.settings);

    if (isObject && document.contains("route")) parts.route = document["route"];
    if (isObject && document.contains("bookmarks")) parts.bookmarks = document["bookmarks"];
    if (isObject && document.contains("history")) parts.history = document["history"];
    if (isObject && document.contains("bridges")) parts.bridges = document["bridges"];

    normalizeRoute(parts.route);
    if (!parts.bookmarks.is_array() || !parts.history.is_array()) throw std::runtime_error("Invalid saved routes");
    validateBridges(parts.bridges);
    const long long hops = parts.route.value("hops", 3LL);
    const std::string path = parts.route.value("path", std::string());
    if (hops < 2 || hops > 7 || path.size() > 1000) throw std::runtime_error("Invalid saved custom route");

    if (isObject && document.contains("measurements") && document["measurements"].is_array())
        parts.measurements = document["measurements"];
    // Bounded to what the actions could have stored: saved routes and measurements trimmed to
    // their caps, saved routes of the wrong shape skipped.
    boundSavedRoutes(parts.bookmarks, kMaxBookmarks);
    boundSavedRoutes(parts.history, kMaxHistory);
    trimHistoryRecords(parts.measurements);
    // A file that loads must also save: otherwise every later save, and so every start, fails.
    parts.storedText();

    if (torPathReplaced) {
        loaded.recoveredTorPath = document;
        (*loaded.recoveredTorPath)["settings"] = parts.settings;
    }
    return loaded;
}

void TorEngine::Impl::saveRecoveredTorPath(std::optional<Json> document) {
    if (!document) return;
    log("info",
        "The previous Tor runtime is missing. Using this application's packaged Tor runtime and preserving saved "
        "settings.");
    // The records in force, those waiting among them, go with it: the document brings the file's own.
    (*document)["measurements"] = measurements;
    try {
        // Looked at first, as every write of the file is: what another program wrote meanwhile wins.
        writeSettings(serialiseStored(*document), SettingsFile::Writer::Own);
    } catch (const std::exception& failure) {
        log("warn", std::string("The runtime path was recovered but could not be saved: ") + failure.what());
    }
}

TorEngine::Impl::Path TorEngine::Impl::torPathFromSettings(const Json& settings) { return settingsTorPath(settings); }

void TorEngine::Impl::applyPorts() {
    state["socksPort"] = state["settings"]["socksPort"];
    state["controlPort"] = state["settings"]["controlPort"];
}

int TorEngine::Impl::cooldownSeconds() const {
    const auto now = Clock::now();
    if (now >= identityCooldownEnd) return 0;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(identityCooldownEnd - now).count();
    return static_cast<int>((ms + 999) / 1000);
}

CommandFn TorEngine::Impl::command() {
    return [this](const std::string& line) { return control.sendCommand(line, 15000); };
}

TorEngine::TorEngine(std::wstring appFolder) : impl(std::make_unique<Impl>(std::move(appFolder))) {}

TorEngine::~TorEngine() {
    try {
        impl->stop();
    } catch (...) {
    }
}

std::string TorEngine::Impl::recordFailure(const std::exception& failure, const char* libraryWords) {
    std::string text = failureText(failure, libraryWords);
    state["operation"] = "";
    state["lastError"] = text;
    lastErrorTransient = true;
    log("error", text);
    return text;
}

// A failure is recorded where the user sees it, then reaches the caller, in the words recorded.
Json TorEngine::perform(const std::string& action, const Json& args) {
    try {
        return impl->perform(action, args);
    } catch (const ActionRefused& refusal) {
        // Nothing changed: the one who asked is told, and lastError goes on saying what holds.
        impl->log("warn", refusal.what());
        throw;
    } catch (const std::exception& failure) {
        const std::string text =
            impl->recordFailure(failure, "An argument of this request is missing or has the wrong type.");
        if (text == failure.what()) throw;
        throw std::runtime_error(text);
    }
}

Json TorEngine::state() { return impl->snapshot(); }

void TorEngine::tick() {
    try {
        impl->tick();
    } catch (const std::exception& failure) {
        impl->recordFailure(failure, "Unexpected data stopped a background step; it is tried again.");
    }
}

void TorEngine::reportFailure(const std::string& message) { impl->log("error", message); }

void TorEngine::shutdown() {
    if (!impl) return;
    impl->stop();
    // Records made since the last save go where the file may take them, and are dropped otherwise.
    if (!impl->unsavedRecords.empty()) impl->saveSettingsOrReport();
}

void TorEngine::setProgress(Progress progress) { impl->progress = std::move(progress); }

}  // namespace ombrix
