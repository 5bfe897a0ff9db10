#pragma once
// Why settings.json could not be read, and the sentences that tell the user so. A file that
// could not be read says nothing about the user's settings: Tor does not start on defaults in
// their place, and nothing is saved over the file.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ombrix {

enum class SettingsReadProblem {
    Held,      // another program holds it open (sharing or lock violation): it ends by itself
    Denied,    // the account may not read it
    NotAFile,  // a folder or another non-file has the name
    Other,     // any other failure of the system
    // The file another program held was found missing, or empty or unreadable as settings: that
    // program is replacing or writing it, and what it puts there is the user's settings.
    Replacing,
    Writing,
};

struct SettingsReadFailure {
    SettingsReadProblem problem = SettingsReadProblem::Other;
    std::string path;        // settings.json as the user reads it
    std::string systemText;  // the system's reason with its code (Other)
    bool folder = false;     // NotAFile: the name is a folder's
    bool operator==(const SettingsReadFailure&) const = default;
};

// The failure of a read that the system refused with the code.
SettingsReadFailure settingsReadFailure(const std::string& path, std::uint32_t systemError,
                                        const std::string& systemText);
// The name is taken by something that is not a file.
SettingsReadFailure settingsNotAFile(const std::string& path, bool folder);
// Another program is replacing the file (missing) or writing it (not yet settings).
SettingsReadFailure settingsBeingReplaced(const std::string& path, bool missing);

// Only a file held by another program is worth waiting for: the others last until the user acts.
bool passesByItself(const SettingsReadFailure& failure);

// lastError while the file is unread: defaults shown (a held file), or Tor kept from starting.
std::string unreadSettingsNotice(const SettingsReadFailure& failure);
// lastError while a start waits for a held file.
std::string startWaitsNotice(const SettingsReadFailure& failure);
// What a start is refused with when waiting cannot cure the failure.
std::string startRefusedNotice(const SettingsReadFailure& failure);
// What a change is refused with while the file is unread.
std::string changeRefusedNotice(const SettingsReadFailure& failure);
// What a change made on the defaults shown in place of the file is refused with, once the file
// was read and its settings are shown: every time such a change comes.
std::string staleChangeNotice(const std::string& path);
// The same, for a change made before settings.json was changed outside Ombrix and read again.
std::string staleOnChangedNotice(const std::string& path);
// What a guard reset is refused with while the file is unread.
std::string guardResetRefusedNotice(const SettingsReadFailure& failure);
// lastError when a start waited for the file and it was removed for good.
std::string settingsGoneNotice(const std::string& path);
// The log line when an unread file was removed for good while no start waited.
std::string settingsRemovedLine(const std::string& path);
// What a save is refused with when settings.json changed since it was last read or written and
// has not been read again yet; the change is read within moments.
std::string changedBeforeSaveNotice(const std::string& path);
// lastError when settings.json was changed by another program into something that cannot be
// loaded (reason): the settings in force stay, and the user's next save writes them over it.
// keptAs is where its bytes were kept (empty: it held nothing).
std::string changedUnloadableNotice(const std::string& path, const std::string& reason, const std::string& keptAs);
// lastError when settings.json was changed by another program into settings Tor cannot run on
// (reason): Tor runs on the settings in force, and the file stays as written until the user's
// next save, which keeps a copy of it first.
std::string torRefusedNotice(const std::string& path, const std::string& reason);

// An action refused before it changed anything: told to whoever asked, and in the log, but not
// made the engine's lastError, which goes on saying what holds (for example why Tor waits).
class ActionRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ombrix
