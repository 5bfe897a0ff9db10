#pragma once
// settings.json as one thing with one owner: the file last read or written here, what it is to
// the engine now (one state, carrying what that state needs), its reading with patience for
// another program that holds, replaces or writes it, the look for changes made outside, its
// writing (looked at again right before each replace), whether the defaults stand in for it, and
// the keeping aside of what is not in force before the user's save replaces it.
// It knows nothing of Tor or of what the settings mean: the engine judges whether bytes hold
// settings, and decides what to put in force.
#include "common/files.h"
#include "engine/settings_read_failure.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrix {

// The largest settings.json that is read; saving never writes a larger one.
inline constexpr std::uintmax_t kSettingsFileLimit = 4194304;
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
// How long in all the user's save waits for another program that has the file open.
inline constexpr std::chrono::milliseconds kSettingsReplacePatience{2000};
// Copies of files that did not load kept at most in the data folder, newest first.
inline constexpr unsigned kKeptSettingsCopies = 5;

// What writing refuses with when settings.json is not the file last read or written: it is read,
// and its settings put in force, before anything is saved over it.
class SettingsChangedOutside : public ActionRefused {
public:
    using ActionRefused::ActionRefused;
};

// What writing refuses the engine's own records with while the file holds what is not in force,
// or while a change made outside is not judged yet: they wait.
class SettingsWait : public ActionRefused {
public:
    using ActionRefused::ActionRefused;
};

class SettingsFile {
public:
    using Clock = std::chrono::steady_clock;
    using Path = std::filesystem::path;

    // What the file is to the engine. Whether the defaults stand in for the user's settings is
    // not part of it: defaultsInForce() says that, whatever the file is meanwhile.
    // Read or written here (a missing file too): every writer writes onto it.
    struct Known {};
    // It exists and cannot be read (held by another program, denied, not a file, being replaced
    // or written): nothing is written over it, and the engine shows defaults in its place.
    struct Unread {
        SettingsReadFailure failure;
        // A file held before went missing, or held what is not settings, since then: another
        // program may be replacing or writing it.
        std::optional<Clock::time_point> missingSince;
        std::optional<Clock::time_point> writingSince;
    };
    // It holds what is not in force: broken at launch, changed outside into what does not load,
    // or into what Tor cannot run on. The engine's own records wait; only the user's save
    // replaces it.
    struct Unloadable {
        // Why, as the user reads it, while it lasts; empty at launch, where the defaults' sentence
        // says it.
        std::string notice;
        // It loaded, and Tor cannot run on it (else it does not load at all): said of the copy kept.
        bool torCannotRun = false;
        // The file is copied aside right before the user's save replaces it: it was not kept yet.
        bool keepBeforeReplace = false;
    };
    // Changed outside, since `since`, into what does not load: its writer may not have finished.
    // Nothing is written over it, it is looked at again soon, and after kSettingsGoneAfter it is
    // judged. `before` is what it was until then, which it becomes again if the known bytes come
    // back.
    using Settled = std::variant<Known, Unloadable>;
    struct Settling {
        Clock::time_point since;
        Settled before;
    };
    using State = std::variant<Known, Unread, Unloadable, Settling>;

    // Where it tells what happened to the file (level, message): the engine's log.
    using Tell = std::function<void(const char*, const std::string&)>;
    explicit SettingsFile(Path path, Tell tell = {});

    const Path& path() const { return path_; }
    // The path as the user reads it.
    const std::string& pathText() const { return pathText_; }
    const State& state() const { return state_; }
    bool unread() const { return std::holds_alternative<Unread>(state_); }
    // Why it cannot be read, while unread.
    const SettingsReadFailure& failure() const;
    // Whether another program may still be replacing or writing it, so reading again soon helps.
    bool settlingSoon() const;
    // Whether what the file holds is settled: read, and any change made outside judged.
    bool judged() const { return !unread() && !std::holds_alternative<Settling>(state_); }
    // The defaults are in force in place of the user's settings (not a first start): the file was
    // broken at launch, too large and moved aside, or went missing while it could not be read.
    // Only a file that loads and is put in force (inForce), or the user's save, ends that.
    bool defaultsInForce() const { return defaultsInForce_; }
    // The sentence that the file holds what is not in force; empty when none holds.
    std::string notice() const;
    // Whether the engine's own records may be written now.
    bool takesOwnRecords() const { return std::holds_alternative<Known>(state_); }

    // Judges bytes read (nullopt: too large to read): whether they hold settings. It changes
    // nothing: the engine puts them in force once read returned Loaded.
    using Judge = std::function<bool(const std::optional<std::string>& text)>;
    enum class ReadOutcome {
        Loaded,   // they hold settings, and are the file known
        Broken,   // they do not: the defaults are in force, and it is Unloadable (Known when moved aside)
        Missing,  // no file (or gone for good after another program held it, the defaults then in force)
        Unread,   // cannot be read (yet): Unread
    };
    // Reads the file, again every kSettingsReadRetry for up to patience while another program holds,
    // replaces or writes it. A missing file that was held counts as gone only after
    // kSettingsGoneAfter, as does content that is not settings right after a hold.
    ReadOutcome read(std::chrono::milliseconds patience, const Judge& judge);
    // When read began last: an unread file is read again after a while.
    Clock::time_point lastRead() const { return lastRead_; }
    // A read failed for a reason of the engine's (the folder could not be looked into): the file
    // stays unread for that reason; true when that is news.
    bool stayUnread(const SettingsReadFailure& failure);

    // What the file is now beside the file known. Changed brings its bytes (nullopt: too large).
    struct Look {
        enum Kind { Unchanged, Removed, Unreadable, NotAFile, Changed } kind = Unchanged;
        std::optional<std::string> text;
        FileStamp stamp;
    };
    // Attributes first; the bytes are read only when they differ, and equal bytes are the file
    // known (its new stamp is taken up; a settling change is over). Removed: it existed when known
    // and is gone now: Known as missing (whatever was in force stays). NotAFile: a folder
    // or another non-file took the name (nothing changes; writing is refused).
    Look look();
    // Whether a look is due: every kSettingsLookEvery, at once after a write found the file
    // changed, every kSettingsReadRetry while a change settles.
    bool lookDue() const;
    // A look was made just now (the engine looked for its own reasons).
    void lookedNow();

    // What a look brought holds settings: those bytes are the file known. The engine puts them in
    // force next, and says whether that worked (inForce, notPutInForce).
    void loaded(const FileStamp& stamp, std::string_view bytes);
    // The settings of the file known are in force: the defaults no longer stand in for them.
    void inForce() { defaultsInForce_ = false; }
    // What a look brought does not load (reason as the user reads it). Within kSettingsGoneAfter
    // of the change its writer may not have finished: Settling, and false. After that true: the
    // file is Unloadable, its bytes as read kept aside, and notice() says so.
    bool changeDidNotLoad(const std::optional<std::string>& text, const FileStamp& stamp, const std::string& reason);
    // The engine could not put in force the file it loaded last (Tor cannot run on it: reason): it
    // stays as the user wrote it, and is Unloadable, copied aside only when the user's save
    // replaces it; whatever was in force stays, the defaults too.
    void notPutInForce(const std::string& reason);

    // Whether the file known, unchanged since, holds this document (the same bytes, or the same
    // JSON written in another form): a save of it would change nothing.
    bool holdsDocument(const std::string& text) const;

    enum class Writer { User, Own };
    // Writes text over the file known. Refused (throws, nothing written): while unread (the
    // refusal of a change), while it holds what is not in force or a change settles for the
    // engine's own records (SettingsWait), and when the file changed since it was known
    // (SettingsChangedOutside; a look is due at once). The replace comes right after a last look,
    // and a file found there not in force is replaced only once its bytes were kept; the user's
    // save waits up to kSettingsReplacePatience for another program that has the file open, the
    // engine's own records do not wait (FileSaveError, held). The user's save ends the defaults.
    void write(const std::string& text, Writer writer);

private:
    friend struct SettingsFileProbe;  // tests: what stands for the file system

    void know(const FileStamp& stamp, std::string_view bytes);
    // No file is at the path, and that is known.
    void knownMissing();
    // The file known is there again: a change that looked broken is over.
    void endSettling();
    // Bytes not in force are kept beside the file (text nullopt: the file itself, which is moved
    // when too large to compare; movedAway then tells). Identical content is kept once; the newest
    // kKeptSettingsCopies stay. what names them in the log ("The settings file that ..."); keptAs
    // receives where, as the user reads it.
    bool keepAside(const std::optional<std::string>& text, const char* what, std::string* keptAs,
                   bool* movedAway = nullptr);
    // Right before the user's save replaces the file known while it is not in force: its bytes
    // (as the last look read them, if it did) are kept first, or the save is refused.
    void keepBeforeReplace(std::optional<std::string> bytes);
    // The bytes read at launch do not load.
    ReadOutcome broken(const FileStamp& stamp, const std::optional<std::string>& text);

    Path path_;
    std::string pathText_;
    Tell tell_;
    State state_;
    bool defaultsInForce_ = false;
    FileStamp knownStamp_;
    std::size_t knownHash_ = 0;
    Clock::time_point lastRead_{};
    Clock::time_point lastLook_{};
    bool lookAtOnce_ = false;
    std::function<std::filesystem::file_type(const Path&)> typeOf_;
    std::function<FileStamp(const Path&, const std::string&, const CheckedSave&)> replace_;
};

}  // namespace ombrix
