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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace ombrix {

namespace {

// Bytes read at most while looking for an earlier identical copy; past that a new copy is made.
constexpr std::uintmax_t kAsideCompareBudget = 67108864;

// A saved path is repaired only when it is absolute; a relative one is never replaced.
bool savedPathMissing(const std::filesystem::path& path) {
    if (!isAbsoluteWindowsPath(path.native())) return false;
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
}

std::wstring utcStampForFileName() {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%04u%02u%02uT%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return buffer;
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

std::string keptAsideMessage(const std::filesystem::path& copy) {
    return "The settings file that could not be loaded was kept as " + pathToUtf8(copy) + ".";
}

// Both files hold exactly size bytes and the same ones; reading stops at the first difference.
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b, std::uintmax_t size) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) return false;
    std::vector<char> leftChunk(65536), rightChunk(65536);
    while (size > 0) {
        const auto count = static_cast<std::streamsize>(std::min<std::uintmax_t>(size, leftChunk.size()));
        if (!left.read(leftChunk.data(), count) || !right.read(rightChunk.data(), count)) return false;
        if (std::memcmp(leftChunk.data(), rightChunk.data(), static_cast<size_t>(count)) != 0) return false;
        size -= static_cast<std::uintmax_t>(count);
    }
    return left.peek() == std::ifstream::traits_type::eof() && right.peek() == std::ifstream::traits_type::eof();
}

// A copy kept aside at an earlier launch that holds the very bytes of file; empty when there is
// none or when in doubt (the caller then makes a new copy).
std::filesystem::path identicalKeptCopy(const std::filesystem::path& folder, const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    try {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        if (error) return {};
        std::vector<fs::path> sameSize;
        fs::directory_iterator listing(folder, error);
        for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
            const std::wstring name = listing->path().filename().native();
            if (!name.starts_with(L"settings.unreadable-") || !name.ends_with(L".json")) continue;
            // Only a plain file keeps anything: a folder or a link with such a name does not count.
            std::error_code entryError;
            if (listing->symlink_status(entryError).type() != fs::file_type::regular || entryError) continue;
            if (listing->file_size(entryError) == size && !entryError) sameSize.push_back(listing->path());
        }
        std::sort(sameSize.begin(), sameSize.end());
        std::uintmax_t budget = kAsideCompareBudget;
        for (const fs::path& candidate : sameSize) {
            if (size > budget / 2) break;
            budget -= 2 * size;
            if (sameBytes(file, candidate, size)) return candidate;
        }
    } catch (...) {
    }
    return {};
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
    settingsPath = dataFolder / L"settings.json";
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
    autoStartUnknown = settingsUnread;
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
    lastSettingsRead = Clock::now();
    const auto deadline = lastSettingsRead + patience;
    const std::string path = pathToUtf8(settingsPath);
    // The last failure seen: a held file that goes missing, or comes back empty or half-written,
    // may be being replaced.
    std::optional<SettingsReadFailure> held;
    if (settingsUnread) held = settingsReadProblem;
    for (;;) {
        const auto type = settingsFileType(settingsPath);
        auto now = Clock::now();
        SettingsReadFailure failure;
        bool missing = type == std::filesystem::file_type::not_found;
        if (!missing && type != std::filesystem::file_type::regular) {
            // Not opened at all: a folder cannot be read, and a pipe could block the worker.
            failure = settingsNotAFile(path, type == std::filesystem::file_type::directory);
        } else if (!missing) {
            // What another program is still writing is neither the user's settings nor a broken
            // file, for a while.
            const bool mayBeUnfinished = held && passesByItself(*held) &&
                                         (!settingsWritingSince || now - *settingsWritingSince < kSettingsGoneAfter);
            Json working = defaultSettings(appFolder);
            try {
                const bool loaded = loadSettingsFile(working, mayBeUnfinished);
                settingsMissingSince.reset();
                settingsWritingSince.reset();
                if (settingsUnread) settingsBecameReadable(loaded ? SettingsOutcome::Loaded : SettingsOutcome::Broken);
                return;
            } catch (const UnfinishedSettings&) {
                if (!settingsWritingSince) settingsWritingSince = now;
                failure = settingsBeingReplaced(path, false);
            } catch (const FileReadError& error) {
                // Removed between the look and the read: as missing.
                missing = error.systemError == ERROR_FILE_NOT_FOUND || error.systemError == ERROR_PATH_NOT_FOUND;
                // A read failure says nothing about the content: the file is neither kept aside
                // nor saved over. Only another program's hold ends by itself.
                if (!missing)
                    failure = settingsReadFailure(path, error.systemError, toUtf8(windowsErrorText(error.systemError)));
            }
            now = Clock::now();
        }
        if (missing) {
            // Not held before it went missing (a first start): the defaults are the settings.
            if (!held || !passesByItself(*held)) break;
            // A program that replaces the file deletes it and writes it again: what it puts back
            // is the user's settings, so the file counts as gone only after a while.
            if (!settingsMissingSince) settingsMissingSince = now;
            if (now - *settingsMissingSince >= kSettingsGoneAfter) break;
            failure = settingsBeingReplaced(path, true);
        } else {
            settingsMissingSince.reset();
        }
        if (failure.problem != SettingsReadProblem::Writing) settingsWritingSince.reset();
        if (passesByItself(failure)) {
            held = failure;
            if (now < deadline) {
                std::this_thread::sleep_for(kSettingsReadRetry);
                continue;
            }
        }
        settingsStayUnread(failure);
        return;
    }
    // Missing: the defaults are the settings, and there is nothing to protect or load.
    settingsMissingSince.reset();
    settingsWritingSince.reset();
    knowSettingsFile(FileStamp{}, {});
    if (settingsUnread) settingsBecameReadable(SettingsOutcome::Missing);
}

bool TorEngine::Impl::loadSettingsFile(Json& working, bool mayBeUnfinished) {
    FileStamp stamp;
    std::optional<std::string> text;
    try {
        text = readFileLimited(settingsPath, kSettingsFileLimit, &stamp);
    } catch (const FileReadError&) {
        throw;  // not read: nothing is known about the file
    } catch (const std::exception&) {
        // Opened but too large: the content is at fault, as with text that does not parse.
    }
    if (!mayBeUnfinished) return loadSettingsText(text, stamp, working);
    // The state keeps what it shows until the file holds settings.
    const StoredParts before = storedParts();
    try {
        loadSettingsText(text, stamp, working, true);
    } catch (const std::exception& failure) {
        restoreStoredParts(before);
        throw UnfinishedSettings(failureText(failure, kWrongSavedType));
    }
    return true;
}

TorEngine::Impl::StoredParts TorEngine::Impl::storedParts() const {
    return {state.at("settings"), state.at("route"),         state.at("bridges"), state.at("bookmarks"),
            state.at("history"),  state.at("availableCountries"), measurements};
}

void TorEngine::Impl::restoreStoredParts(const StoredParts& parts) {
    state["settings"] = parts.settings;
    state["route"] = parts.route;
    state["bridges"] = parts.bridges;
    state["bookmarks"] = parts.bookmarks;
    state["history"] = parts.history;
    state["availableCountries"] = parts.countries;
    measurements = parts.measurements;
}

void TorEngine::Impl::putStoredDefaults() {
    state["settings"] = defaultSettings(appFolder);
    state["route"] = defaultRoute();
    state["bridges"] = defaultBridges();
    state["bookmarks"] = Json::array();
    state["history"] = Json::array();
    measurements = Json::array();
}

bool TorEngine::Impl::loadSettingsText(const std::optional<std::string>& text, const FileStamp& stamp, Json& working,
                                       bool rethrow) {
    try {
        // readFileLimited's own words for a file over the limit.
        if (!text) throw std::runtime_error("File is too large: " + pathToUtf8(settingsPath));
        const Json document = parseSavedSettings(*text);
        const bool isObject = document.is_object();
        if (isObject && document.contains("settings")) {
            const Json& saved = document["settings"];
            if (!saved.is_object()) throw std::runtime_error("Invalid saved settings");
            for (auto item = saved.begin(); item != saved.end(); ++item) working[item.key()] = item.value();
        }

        bool torPathReplaced = false;
        if (working.contains("torPath") && working["torPath"].is_string()) {
            const Path saved = torPathFromSettings(working);
            const Path packaged = appFolder / L"Tor" / L"tor.exe";
            std::error_code error;
            if (savedPathMissing(saved) && std::filesystem::is_regular_file(packaged, error)) {
                working["torPath"] = pathToUtf8(packaged);
                torPathReplaced = true;
            }
        }
        validateSettings(working);
        state["settings"] = working;

        for (const char* key : {"route", "bookmarks", "history", "bridges"})
            if (isObject && document.contains(key)) state[key] = document[key];
        if (isObject && document.contains("countries") && document["countries"].is_object())
            state["availableCountries"] = boundedCountryLists(document["countries"]);

        normalizeRoute(state["route"]);
        if (!state["bookmarks"].is_array() || !state["history"].is_array())
            throw std::runtime_error("Invalid saved routes");
        validateBridges(state["bridges"]);
        const Json& route = state["route"];
        const long long hops = route.value("hops", 3LL);
        const std::string path = route.value("path", std::string());
        if (hops < 2 || hops > 7 || path.size() > 1000) throw std::runtime_error("Invalid saved custom route");

        if (isObject && document.contains("measurements") && document["measurements"].is_array())
            measurements = document["measurements"];
        boundLoadedLists();
        // A file that loads must also save: otherwise every later save, and so every start, fails.
        storedSettingsText();
        knowSettingsFile(stamp, *text);

        if (torPathReplaced) {
            log("info",
                "The previous Tor runtime is missing. Using this application's packaged Tor runtime and preserving "
                "saved settings.");
            try {
                Json rewritten = document;
                rewritten["settings"] = state["settings"];
                const std::string bytes = serialiseStored(rewritten);
                knowSettingsFile(writeFileAtomic(settingsPath, bytes), bytes);
            } catch (const std::exception& failure) {
                log("warn", std::string("The runtime path was recovered but could not be saved: ") + failure.what());
            }
        }
        return true;
    } catch (const std::exception& failure) {
        if (rethrow) throw;
        putStoredDefaults();
        log("warn", "Could not load saved settings: " + failureText(failure, kWrongSavedType));
        state["lastError"] = kDefaultsActiveNotice;
        settingsDefaultsInForce = true;
        // That save may replace this file: it was looked at, and is kept when it can be.
        knowSettingsFile(stamp, text.value_or(std::string()));
        // The next save writes the defaults over the file; keep what the user had. A file that
        // cannot be kept aside now is tried again before that save.
        settingsAsidePending = !keepUnreadableSettingsAside();
        return false;
    }
}

void TorEngine::Impl::boundLoadedLists() {
    boundSavedRoutes(state["bookmarks"], kMaxBookmarks);
    boundSavedRoutes(state["history"], kMaxHistory);
    trimHistoryRecords(measurements);
}

bool TorEngine::Impl::keepUnreadableSettingsAside(Path* keptAs) {
    // The same broken file at every launch is kept once: name the earlier copy instead.
    const Path earlier = identicalKeptCopy(dataFolder, settingsPath);
    if (!earlier.empty()) {
        log("warn", keptAsideMessage(earlier));
        if (keptAs) *keptAs = earlier;
        return true;
    }
    // A file too large to compare at every launch is moved rather than copied, so it is kept
    // once and the next launch finds nothing to keep.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(settingsPath, sizeError);
    const bool moveFirst = !sizeError && size > kAsideCompareBudget / 2;
    const std::wstring stem = L"settings.unreadable-" + utcStampForFileName();
    std::error_code error;
    Path aside;
    for (int attempt = 1; attempt <= 100 && aside.empty(); ++attempt) {
        Path candidate = dataFolder / (stem + (attempt > 1 ? L"-" + std::to_wstring(attempt) : L"") + L".json");
        if (!std::filesystem::exists(candidate, error)) aside = candidate;
    }
    if (!aside.empty()) {
        // A copy leaves the file in place; a file that cannot be copied may still be moved.
        bool moved = moveFirst;
        if (moveFirst) std::filesystem::rename(settingsPath, aside, error);
        if (!moveFirst || error) {
            moved = false;
            std::filesystem::copy_file(settingsPath, aside, std::filesystem::copy_options::none, error);
        }
        if (error && !moveFirst) {
            moved = true;
            std::filesystem::rename(settingsPath, aside, error);
        }
        // Moved away, nothing is left to save over.
        if (!error && moved) knowSettingsFile(FileStamp{}, {});
        if (!error) {
            log("warn", keptAsideMessage(aside));
            if (keptAs) *keptAs = aside;
            return true;
        }
    }
    log("warn", "The settings file that could not be loaded could not be kept aside: " +
                    (error ? error.message() : std::string("no free file name")));
    return false;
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
    if (impl) impl->stop();
}

void TorEngine::setProgress(Progress progress) { impl->progress = std::move(progress); }

}  // namespace ombrix
