#pragma once
// settings.json as one thing with one owner: the file last read or written here, what it is now
// beside that file, its reading with patience for another program that holds, replaces or writes
// it, the look for changes made outside, its writing (looked at again right before each replace,
// tried again for a while when a reader holds it) and the keeping aside of what did not load.
// It knows nothing of Tor or of what the settings mean: the engine says whether bytes load, and
// decides what to put in force.
#include "common/files.h"
#include "engine/settings_read_failure.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// How long a settings.json that another program holds is tried again when the engine is built.
inline constexpr std::chrono::seconds kSettingsReadPatience{4};
// How often such a file is read again while the engine is built or a start waits for it, and
// otherwise while it is unread.
inline constexpr std::chrono::milliseconds kSettingsReadRetry{100};
inline constexpr std::chrono::seconds kUnreadSettingsRetry{1};
// How long an unread settings.json may be missing before the user's settings count as gone, and
// how long a file that holds no settings while another program writes it is read again.
inline constexpr std::chrono::seconds kSettingsGoneAfter{3};
// How often the tick looks whether another program changed settings.json.
inline constexpr std::chrono::seconds kSettingsLookEvery{2};
// How long in all a replace is tried again while another program has the file open.
inline constexpr std::chrono::milliseconds kSettingsReplacePatience{2000};
// Copies of files that did not load kept at most in the data folder, newest first.
inline constexpr unsigned kKeptSettingsCopies = 5;

// What writing refuses with when settings.json is not the file last read or written: it is read,
// and its settings put in force, before anything is saved over it.
class SettingsChangedOutside : public ActionRefused {
public:
    using ActionRefused::ActionRefused;
};

// What write refuses the engine's own records with while the file holds what does not load.
class SettingsWait : public ActionRefused {
public:
    using ActionRefused::ActionRefused;
};

enum class SettingsFileState {
    // Read or written here (a missing file too): only this file is written over.
    Known,
    // It exists and cannot be read (held by another program, denied, not a file, being replaced
    // or written): nothing is written over it, failure() says why.
    Unread,
    // It holds something that does not load (at launch, or changed outside): the engine's own
    // records wait, and only the user's save replaces it, its bytes kept first.
    Unloadable,
};

class SettingsFile {
public:
    using Clock = std::chrono::steady_clock;
    using Path = std::filesystem::path;

    explicit SettingsFile(Path path);

    const Path& path() const { return path_; }
    // The path as the user reads it.
    const std::string& pathText() const { return pathText_; }
    SettingsFileState state() const { return state_; }
    bool unread() const { return state_ == SettingsFileState::Unread; }
    bool unloadable() const { return state_ == SettingsFileState::Unloadable; }
    // Why it cannot be read, while unread.
    const SettingsReadFailure& failure() const { return failure_; }
    // Whether another program may still be replacing or writing it, so reading again soon helps.
    bool settlingSoon() const;

    // The engine's load of bytes read (nullopt: too large to read). Tentative: the bytes may be
    // unfinished, and a load that fails must leave what is in force as it was. Returns whether
    // they loaded; a failed load that is not tentative has put the defaults in force.
    using Load = std::function<bool(const std::optional<std::string>& text, bool tentative)>;
    enum class ReadOutcome {
        Loaded,   // loaded and known
        Broken,   // did not load: the defaults are in force and the file is unloadable
        Missing,  // no file (or gone for good after another program held it): known as missing
        Unread,   // cannot be read (yet): state Unread
    };
    // Reads the file, again every kSettingsReadRetry for up to patience while another program holds,
    // replaces or writes it. A missing file that was held counts as gone only after
    // kSettingsGoneAfter, as does content that is not settings right after a hold.
    ReadOutcome read(std::chrono::milliseconds patience, const Load& load);
    // When read began last: an unread file is read again after a while.
    Clock::time_point lastRead() const { return lastRead_; }

    // What the file is now beside the file known. Changed brings its bytes (nullopt: too large).
    struct Look {
        enum Kind { Known, Removed, Unreadable, NotAFile, Changed } kind = Known;
        std::optional<std::string> text;
        FileStamp stamp;
    };
    // Attributes first; the bytes are read only when they differ, and equal bytes are the file
    // known (its new stamp is taken up). Removed: it existed when known and is gone now (known
    // as missing from here). NotAFile: a folder or another non-file took the name (then unread).
    Look look();
    // Whether a look is due: every kSettingsLookEvery, at once after a write found the file
    // changed, every kSettingsReadRetry while a changed file may still be written.
    bool lookDue() const;
    void lookedNow();

    // The engine loaded bytes a look or a read brought: they are the file known.
    void loaded(const FileStamp& stamp, std::string_view bytes);
    // A changed file did not load (reason as the user reads it). Within kSettingsGoneAfter of the
    // change its writer may not have finished: false, nothing else happens and the look comes
    // again soon. After that true: the file is unloadable, its bytes as read kept aside (keptAs,
    // empty when it held nothing or could not be kept).
    bool changedNotLoaded(const std::optional<std::string>& text, const FileStamp& stamp, std::string* keptAs);
    // The file holds the settings known again: a change that looked broken is forgotten.
    void changeSettled() { changedUnloadableSince_.reset(); }
    // The engine cannot put in force what a loaded change holds: it counts as not loadable at
    // once, its bytes kept as changedNotLoaded keeps them.
    void refused(const std::optional<std::string>& text, std::string* keptAs) { becomeUnloadable(text, keptAs); }

    enum class Writer { User, Own };
    // Writes text over the file known. Refused (throws, nothing written): while unread (the
    // refusal of a change), while unloadable for the engine's own records (SettingsWait), and
    // when the file changed since it was known (SettingsChangedOutside; a look is due at once).
    // An unloadable file is replaced only after its bytes were kept. The replace comes right
    // after a last look, and is tried again for up to kSettingsReplacePatience while another
    // program has the file open.
    void write(const std::string& text, Writer writer);
    // Whether the engine's own records may be written now.
    bool takesOwnRecords() const { return state_ == SettingsFileState::Known; }

    // The file could not be read: why is remembered; true when that is news.
    bool stayUnread(const SettingsReadFailure& failure);

    // Where reading looks first, what is at the path. On Windows the look throws for a data
    // folder the account may not list; tests put such a failure here.
    std::function<std::filesystem::file_type(const Path&)> typeOf = [](const Path& path) {
        return std::filesystem::status(path).type();
    };
    // Where what happened to the file is told (level, message): the engine's log.
    std::function<void(const char*, const std::string&)> tell;
    // What a replace does: the atomic save. Tests put a slow one here.
    std::function<FileStamp(const Path&, const std::string&, const ReplaceCheck&)> replace =
        [](const Path& path, const std::string& bytes, const ReplaceCheck& check) {
            return writeFileAtomic(path, bytes, check, kSettingsReplacePatience);
        };

private:
    void know(const FileStamp& stamp, std::string_view bytes);
    // The bytes read do not load: kept aside (keptAs receives where, as the user reads it).
    void becomeUnloadable(const std::optional<std::string>& text, std::string* keptAs);
    // Keeps bytes that did not load beside the file (or the file itself, when too large to have
    // been read). Identical content is kept once; the newest kKeptSettingsCopies stay.
    bool keepAside(const std::optional<std::string>& text, Path* keptAs);

    Path path_;
    std::string pathText_;
    SettingsFileState state_ = SettingsFileState::Known;
    SettingsReadFailure failure_;
    FileStamp knownStamp_;
    std::size_t knownHash_ = 0;
    // Unloadable bytes that could not be kept yet: kept before the user's save replaces them.
    bool asidePending_ = false;
    std::optional<std::string> pendingText_;
    Clock::time_point lastRead_{};
    Clock::time_point lastLook_{};
    bool lookAtOnce_ = false;
    // A file that was unread went missing, or held what is not settings, since then.
    std::optional<Clock::time_point> missingSince_;
    std::optional<Clock::time_point> writingSince_;
    // A changed file has held what is not settings since then.
    std::optional<Clock::time_point> changedUnloadableSince_;
};

}  // namespace ombrix
