#include "engine/settings_file.h"

#include "common/error_text.h"
#include "common/json.h"
#include "common/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace ombrix {

namespace {

namespace fs = std::filesystem;

const wchar_t kKeptPrefix[] = L"settings.unreadable-";
// What a kept copy held, as the log names it.
const char kNotLoaded[] = "The settings file that could not be loaded";
const char kTorCannotRun[] = "The settings file that Tor cannot run on";

std::size_t bytesHash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::wstring utcStampForFileName() {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%04u%02u%02uT%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return buffer;
}

bool isKeptCopy(const fs::directory_entry& entry) {
    const std::wstring name = entry.path().filename().native();
    if (!name.starts_with(kKeptPrefix) || !name.ends_with(L".json")) return false;
    // Only a plain file keeps anything: a folder or a link with such a name does not count.
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::regular && !error;
}

std::vector<fs::directory_entry> keptCopies(const fs::path& folder) {
    std::vector<fs::directory_entry> found;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error))
        if (isKeptCopy(*listing)) found.push_back(*listing);
    return found;
}

// Bytes read at most while looking for a copy identical to a file too large to be read; past
// that a new copy is made.
constexpr std::uintmax_t kAsideCompareBudget = 67108864;

// Both files hold exactly size bytes and the same ones; reading stops at the first difference.
bool sameBytes(const fs::path& a, const fs::path& b, std::uintmax_t size) {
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

// A copy kept before that holds the very bytes of file; empty when there is none or when in doubt.
fs::path identicalKeptFile(const fs::path& folder, const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) return {};
    std::vector<fs::path> sameSize;
    for (const fs::directory_entry& entry : keptCopies(folder))
        if (entry.file_size(error) == size && !error) sameSize.push_back(entry.path());
    std::sort(sameSize.begin(), sameSize.end());
    std::uintmax_t budget = kAsideCompareBudget;
    for (const fs::path& candidate : sameSize) {
        if (size > budget / 2) break;
        budget -= 2 * size;
        if (sameBytes(file, candidate, size)) return candidate;
    }
    return {};
}

// A copy kept before that holds these very bytes; empty when there is none.
fs::path identicalKeptCopy(const fs::path& folder, const std::string& bytes) {
    for (const fs::directory_entry& entry : keptCopies(folder)) {
        std::error_code error;
        if (entry.file_size(error) != bytes.size() || error) continue;
        try {
            if (readFileLimited(entry.path(), bytes.size()) == bytes) return entry.path();
        } catch (const std::exception&) {
        }
    }
    return {};
}

}  // namespace

SettingsFile::SettingsFile(Path path, Tell tell)
    : path_(std::move(path)),
      pathText_(pathToUtf8(path_)),
      tell_(std::move(tell)),
      typeOf_([](const Path& at) { return fs::status(at).type(); }),
      replace_([](const Path& at, const std::string& bytes, const CheckedSave& save) {
          return writeFileChecked(at, bytes, save);
      }) {}

namespace {

// The state as T when it is one, or was one before a change that settles; null otherwise.
template <class T>
const T* settledAs(const SettingsFile::State& state) {
    if (const auto* settling = std::get_if<SettingsFile::Settling>(&state)) return std::get_if<T>(&settling->before);
    return std::get_if<T>(&state);
}

}  // namespace

const SettingsReadFailure& SettingsFile::failure() const {
    static const SettingsReadFailure none;
    const auto* unreadState = std::get_if<Unread>(&state_);
    return unreadState ? unreadState->failure : none;
}

bool SettingsFile::settlingSoon() const {
    const auto* unreadState = std::get_if<Unread>(&state_);
    return unreadState && (unreadState->failure.problem == SettingsReadProblem::Replacing ||
                           unreadState->failure.problem == SettingsReadProblem::Writing);
}

std::string SettingsFile::notice() const {
    const auto* unloadable = settledAs<Unloadable>(state_);
    return unloadable ? unloadable->notice : std::string();
}

void SettingsFile::know(const FileStamp& stamp, std::string_view bytes) {
    knownStamp_ = stamp;
    knownHash_ = stamp.exists ? bytesHash(bytes) : 0;
}

bool SettingsFile::stayUnread(const SettingsReadFailure& failure) {
    auto* unreadState = std::get_if<Unread>(&state_);
    if (unreadState) {
        const bool news = unreadState->failure != failure;
        unreadState->failure = failure;
        return news;
    }
    state_ = Unread{failure, std::nullopt, std::nullopt};
    return true;
}

void SettingsFile::knownMissing() {
    know(FileStamp{}, {});
    state_ = Known{};
}

void SettingsFile::endSettling() {
    if (auto* settling = std::get_if<Settling>(&state_))
        state_ = std::visit([](auto before) -> State { return before; }, std::move(settling->before));
}

void SettingsFile::loaded(const FileStamp& stamp, std::string_view bytes) {
    know(stamp, bytes);
    state_ = Known{};
}

SettingsFile::ReadOutcome SettingsFile::broken(const FileStamp& stamp, const std::optional<std::string>& text) {
    // The defaults are in force: what the file holds waits for the user's save, kept aside first.
    defaultsInForce_ = true;
    know(stamp, text.value_or(std::string()));
    bool movedAway = false;
    const bool kept = keepAside(text, kNotLoaded, nullptr, &movedAway);
    if (movedAway) {
        // Too large to keep a copy of: moved aside, nothing is left to protect.
        knownMissing();
    } else {
        state_ = Unloadable{.notice = {}, .torCannotRun = false, .keepBeforeReplace = !kept};
    }
    return ReadOutcome::Broken;
}

SettingsFile::ReadOutcome SettingsFile::read(std::chrono::milliseconds patience, const Judge& judge) {
    lastRead_ = Clock::now();
    const auto deadline = lastRead_ + patience;
    // The last failure seen: a held file that goes missing, or comes back empty or half-written,
    // may be being replaced.
    std::optional<SettingsReadFailure> held;
    Unread waiting;
    const bool wasUnread = unread();
    if (const auto* unreadState = std::get_if<Unread>(&state_)) {
        waiting = *unreadState;
        held = waiting.failure;
    }
    for (;;) {
        auto type = typeOf_(path_);
        // A save that ended between its two moves left the file last saved whole aside.
        if (type == fs::file_type::not_found && restoreInterruptedSave(path_)) type = typeOf_(path_);
        auto now = Clock::now();
        SettingsReadFailure failure;
        bool missing = type == fs::file_type::not_found;
        if (!missing && type != fs::file_type::regular) {
            // Not opened at all: a folder cannot be read, and a pipe could block the worker.
            failure = settingsNotAFile(pathText_, type == fs::file_type::directory);
        } else if (!missing) {
            FileStamp stamp;
            std::optional<std::string> text;
            bool opened = true;
            try {
                text = readFileLimited(path_, kSettingsFileLimit, &stamp);
            } catch (const FileReadError& error) {
                opened = false;
                // Removed between the look and the read: as missing.
                missing = error.systemError == ERROR_FILE_NOT_FOUND || error.systemError == ERROR_PATH_NOT_FOUND;
                // A read failure says nothing about the content: the file is neither kept aside
                // nor written over. Only another program's hold ends by itself.
                if (!missing)
                    failure = settingsReadFailure(pathText_, error.systemError, toUtf8(windowsErrorText(error.systemError)));
            } catch (const std::exception&) {
                // Opened but too large: the content is at fault, as with text that does not parse.
            }
            if (opened) {
                if (judge(text)) {
                    loaded(stamp, text.value_or(std::string()));
                    inForce();
                    return ReadOutcome::Loaded;
                }
                // What another program is still writing is neither the user's settings nor a
                // broken file, for a while.
                const bool mayBeUnfinished = held && passesByItself(*held) &&
                                             (!waiting.writingSince || now - *waiting.writingSince < kSettingsGoneAfter);
                if (!mayBeUnfinished) return broken(stamp, text);
                if (!waiting.writingSince) waiting.writingSince = now;
                failure = settingsBeingReplaced(pathText_, false);
            }
            now = Clock::now();
        }
        if (missing) {
            // Not held before it went missing (a first start): the defaults are the settings.
            if (!held || !passesByItself(*held)) break;
            // A program that replaces the file deletes it and writes it again: what it puts back
            // is the user's settings, so the file counts as gone only after a while.
            if (!waiting.missingSince) waiting.missingSince = now;
            if (now - *waiting.missingSince >= kSettingsGoneAfter) break;
            failure = settingsBeingReplaced(pathText_, true);
        } else {
            waiting.missingSince.reset();
        }
        if (failure.problem != SettingsReadProblem::Writing) waiting.writingSince.reset();
        if (passesByItself(failure)) {
            held = failure;
            if (now < deadline) {
                std::this_thread::sleep_for(kSettingsReadRetry);
                continue;
            }
        }
        waiting.failure = failure;
        state_ = waiting;
        return ReadOutcome::Unread;
    }
    // Missing: nothing to protect or load. After a file that could not be read, the user's
    // settings are gone and the defaults shown are in force; at a first start they are the settings.
    knownMissing();
    defaultsInForce_ = wasUnread;
    return ReadOutcome::Missing;
}

SettingsFile::Look SettingsFile::look() {
    lookedNow();
    Look result;
    const auto removed = [&] {
        // Nothing to read and nothing to lose: what is in force is written there next.
        result.kind = Look::Removed;
        knownMissing();
        return result;
    };
    const auto seen = lookAtFile(path_);
    if (seen && *seen == knownStamp_) {
        // The file known is back (moved back whole).
        endSettling();
        return result;
    }
    if (seen && !seen->exists) return removed();
    try {
        result.text = readFileLimited(path_, kSettingsFileLimit, &result.stamp);
    } catch (const FileReadError& error) {
        if (error.systemError == ERROR_FILE_NOT_FOUND || error.systemError == ERROR_PATH_NOT_FOUND) return removed();
        // A folder in its place is not a file held by its writer, which a later look reads.
        std::error_code typeError;
        const auto type = fs::status(path_, typeError).type();
        result.kind = !typeError && type != fs::file_type::regular && type != fs::file_type::not_found
                          ? Look::NotAFile
                          : Look::Unreadable;
        return result;
    } catch (const std::exception&) {
        result.text.reset();  // opened but too large: not settings, as text that does not parse
    }
    // Written again with the same bytes (a copy put back, a sync tool): still the file known, and
    // a change that looked broken is over.
    if (result.text && knownStamp_.exists && bytesHash(*result.text) == knownHash_) {
        knownStamp_ = result.stamp;
        endSettling();
        return result;
    }
    result.kind = Look::Changed;
    return result;
}

bool SettingsFile::lookDue() const {
    if (unread()) return false;  // an unread file has its own reading
    if (lookAtOnce_) return true;
    // Quickly while a changed file holds no settings: its writer may not have finished.
    const auto every = std::holds_alternative<Settling>(state_) ? std::chrono::milliseconds(kSettingsReadRetry)
                                                                : std::chrono::milliseconds(kSettingsLookEvery);
    return Clock::now() - lastLook_ >= every;
}

void SettingsFile::lookedNow() {
    lastLook_ = Clock::now();
    lookAtOnce_ = false;
}

bool SettingsFile::changeDidNotLoad(const std::optional<std::string>& text, const FileStamp& stamp,
                                    const std::string& reason) {
    const auto now = Clock::now();
    auto* settling = std::get_if<Settling>(&state_);
    if (!settling) {
        Settled before;
        if (const auto* unloadable = std::get_if<Unloadable>(&state_)) before = *unloadable;
        state_ = Settling{now, std::move(before)};
        settling = std::get_if<Settling>(&state_);
    }
    // Its writer may not have finished: read again soon, and nothing is written over it meanwhile.
    if (now - settling->since < kSettingsGoneAfter) return false;
    know(stamp, text.value_or(std::string()));
    std::string keptAs;
    const bool kept = keepAside(text, kNotLoaded, &keptAs);
    state_ = Unloadable{
        .notice = changedUnloadableNotice(pathText_, reason, keptAs), .torCannotRun = false, .keepBeforeReplace = !kept};
    return true;
}

void SettingsFile::notPutInForce(const std::string& reason) {
    state_ =
        Unloadable{.notice = torRefusedNotice(pathText_, reason), .torCannotRun = true, .keepBeforeReplace = true};
}

bool SettingsFile::keepAside(const std::optional<std::string>& text, const char* what, std::string* keptAs,
                             bool* movedAway) {
    // An empty file holds nothing to keep.
    if (text && text->empty()) return true;
    const Path folder = path_.parent_path();
    const auto tell = [&](const char* level, const std::string& message) {
        if (tell_) tell_(level, message);
    };
    // The same broken content, at every launch or every autosave, is kept once.
    Path earlier;
    try {
        earlier = text ? identicalKeptCopy(folder, *text) : identicalKeptFile(folder, path_);
    } catch (const std::exception&) {
        // In doubt, a new copy.
    }
    if (!earlier.empty()) {
        tell("warn", std::string(what) + " was kept as " + pathToUtf8(earlier) + ".");
        if (keptAs) *keptAs = pathToUtf8(earlier);
        return true;
    }
    const std::wstring stem = kKeptPrefix + utcStampForFileName();
    std::error_code error;
    Path aside;
    for (int attempt = 1; attempt <= 100 && aside.empty(); ++attempt) {
        Path candidate = folder / (stem + (attempt > 1 ? L"-" + std::to_wstring(attempt) : L"") + L".json");
        if (!fs::exists(candidate, error)) aside = candidate;
    }
    std::string reason = "no free file name";
    if (!aside.empty()) {
        if (text) {
            // The bytes as they were read: the file may have changed again since.
            try {
                writeFileAtomic(aside, *text);
            } catch (const std::exception& failure) {
                reason = failure.what();
                aside.clear();
            }
        } else {
            // The file itself. One too large to compare at every launch is moved rather than
            // copied, so that it is kept once and nothing is left to write over.
            std::error_code sizeError;
            const bool moveFirst = movedAway && fs::file_size(path_, sizeError) > kAsideCompareBudget / 2 && !sizeError;
            bool moved = moveFirst;
            if (moveFirst) fs::rename(path_, aside, error);
            if (!moveFirst || error) {
                moved = false;
                fs::copy_file(path_, aside, fs::copy_options::none, error);
            }
            if (error && movedAway && !moveFirst) {
                moved = true;
                fs::rename(path_, aside, error);
            }
            if (movedAway) *movedAway = !error && moved;
            if (error) {
                reason = error.message();
                aside.clear();
            }
        }
    }
    if (aside.empty()) {
        tell("warn", std::string(what) + " could not be kept aside: " + reason);
        return false;
    }
    // Only the newest copies stay: an editor that autosaves a broken file would otherwise fill
    // the folder. The copy just made is never among those removed.
    std::vector<Path> copies;
    for (const fs::directory_entry& copy : keptCopies(folder)) copies.push_back(copy.path());
    keepNewestFiles(copies, kKeptSettingsCopies, aside);
    tell("warn", std::string(what) + " was kept as " + pathToUtf8(aside) + ".");
    if (keptAs) *keptAs = pathToUtf8(aside);
    return true;
}

bool SettingsFile::holdsDocument(const std::string& text) const {
    if (!knownStamp_.exists) return false;
    const auto seen = lookAtFile(path_);
    // Changed since: the write's last look reads it.
    if (!seen || !(*seen == knownStamp_)) return false;
    if (bytesHash(text) == knownHash_) return true;
    try {
        FileStamp stamp;
        const std::string stored = readFileLimited(path_, kSettingsFileLimit, &stamp);
        return stamp == knownStamp_ && Json::parse(stored) == Json::parse(text);
    } catch (const std::exception&) {
        return false;
    }
}

void SettingsFile::keepBeforeReplace(std::optional<std::string> bytes) {
    auto* unloadable = std::get_if<Unloadable>(&state_);
    if (!unloadable || !unloadable->keepBeforeReplace) return;
    const char* what = unloadable->torCannotRun ? kTorCannotRun : kNotLoaded;
    // Its bytes as they are now (the look read them only when the stamp had changed): the file
    // known, unchanged since the look. One too large to read is copied as a file.
    if (!bytes) {
        try {
            bytes = readFileLimited(path_, kSettingsFileLimit);
        } catch (const FileReadError& error) {
            // Removed since the look: nothing is left to keep.
            if (error.systemError == ERROR_FILE_NOT_FOUND || error.systemError == ERROR_PATH_NOT_FOUND) return;
        } catch (const std::exception&) {
        }
    }
    if (!keepAside(bytes, what, nullptr))
        throw std::runtime_error(std::string(unloadable->torCannotRun ? "settings.json holds settings Tor cannot run on"
                                                                      : "settings.json could not be loaded") +
                                 " and cannot be kept aside, so it was not overwritten. Close the program that holds "
                                 "it open, then try again.");
    unloadable->keepBeforeReplace = false;
}

void SettingsFile::write(const std::string& text, Writer writer) {
    if (unread()) throw std::runtime_error(changeRefusedNotice(failure()));
    if (writer == Writer::Own && !takesOwnRecords())
        throw SettingsWait(pathText_ + " holds what is not in force, or a change to it settles; records wait.");
    std::error_code typeError;
    const auto type = fs::status(path_, typeError).type();
    if (!typeError && type != fs::file_type::regular && type != fs::file_type::not_found)
        throw std::runtime_error(changeRefusedNotice(settingsNotAFile(pathText_, type == fs::file_type::directory)));
    CheckedSave save;
    // Right before each replace: a write another program made meanwhile is read, never lost.
    save.check = [this] {
        Look now = look();
        if (now.kind != Look::Unchanged && now.kind != Look::Removed) {
            lookAtOnce_ = true;
            throw SettingsChangedOutside(changedBeforeSaveNotice(pathText_));
        }
        // Decided here, on the bytes about to be replaced: the look may have found a change that
        // was settling gone, and what it stood over (not in force) back.
        keepBeforeReplace(std::move(now.text));
    };
    // The engine's own records never hold the worker: they wait in memory for the next try.
    save.patience = writer == Writer::User ? kSettingsReplacePatience : std::chrono::milliseconds(0);
    loaded(replace_(path_, text, save), text);
    // The engine's records on the defaults leave them standing in for the user's settings.
    if (writer == Writer::User) defaultsInForce_ = false;
}

}  // namespace ombrix
