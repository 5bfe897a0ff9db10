/*
 * Turns a failed read of settings.json into a SettingsReadFailure, and that value into the
 * sentences the engine shows or logs. The builders choose the problem; clause and advice each
 * switch on it, and the notices for an unread file join their fragments, so the wording of a
 * problem stays the same in each of them. The later notices about outside changes need just a
 * path, a reason or the name of a kept copy. No state is kept and the disk is not touched: equal
 * arguments give equal text, which takeUpOutsideChange relies on when it compares unsavedNotice
 * with a newly built sentence.
 */
#include "engine/settings_read_failure.h"

namespace ombrix {

namespace {

// Windows system error codes, defined here so that the file compiles without the Windows headers.
constexpr std::uint32_t kSharingViolation = 32;
constexpr std::uint32_t kLockViolation = 33;
constexpr std::uint32_t kAccessDenied = 5;

// What is wrong, with the file named: "access to <path> is denied".
std::string clause(const SettingsReadFailure& failure) {
    // Each result is a fragment without a final stop, because callers put it mid-sentence and add
    // their own punctuation.
    switch (failure.problem) {
    case SettingsReadProblem::Held: return failure.path + " is held open by another program";
    case SettingsReadProblem::Denied: return "access to " + failure.path + " is denied";
    case SettingsReadProblem::NotAFile:
        return failure.path + (failure.folder ? " is a folder, not a file" : " is not a file");
    case SettingsReadProblem::Replacing: return failure.path + " is missing while another program replaces it";
    case SettingsReadProblem::Writing: return failure.path + " is being written by another program";
    case SettingsReadProblem::Other: break;
    }
    return failure.path + " cannot be read: " + failure.systemText;
}

// What the user can do about it.
const char* advice(const SettingsReadFailure& failure) {
    // Phrased as an instruction, since callers continue it with ", then connect again." or ", then
    // try again."
    switch (failure.problem) {
    case SettingsReadProblem::Held: return "close the program that holds it open";
    case SettingsReadProblem::Denied: return "give your Windows account permission to read it";
    case SettingsReadProblem::NotAFile: return failure.folder ? "move or rename that folder" : "move or rename it";
    case SettingsReadProblem::Replacing:
    case SettingsReadProblem::Writing: return "wait until that program has finished";
    case SettingsReadProblem::Other: break;
    }
    return "check the file and the disk it is on";
}

// The system's sentence reads "Text. (5)"; inside ours it reads "Text (5)".
std::string withoutFinalStop(std::string text) {
    // For "Access is denied. (5)" the match is at index 16 and one character goes, leaving "Access
    // is denied (5)". The last match is taken, so stops between earlier sentences stay. Empty text
    // gives npos, and back() is then not called on it.
    const auto stop = text.rfind(". (");
    if (stop != std::string::npos && text.back() == ')') text.erase(stop, 1);
    return text;
}

}  // namespace

SettingsReadFailure settingsReadFailure(const std::string& path, std::uint32_t systemError,
                                        const std::string& systemText) {
    SettingsReadFailure failure;
    failure.path = path;
    failure.systemText = withoutFinalStop(systemText);
    // A code not tested here, such as the 0 passed by tickUnreadSettings, keeps the default Other,
    // whose clause quotes systemText.
    if (systemError == kSharingViolation || systemError == kLockViolation)
        failure.problem = SettingsReadProblem::Held;
    else if (systemError == kAccessDenied)
        failure.problem = SettingsReadProblem::Denied;
    return failure;
}

SettingsReadFailure settingsNotAFile(const std::string& path, bool folder) {
    SettingsReadFailure failure;
    failure.problem = SettingsReadProblem::NotAFile;
    failure.path = path;
    failure.folder = folder;
    return failure;
}

SettingsReadFailure settingsBeingReplaced(const std::string& path, bool missing) {
    SettingsReadFailure failure;
    failure.problem = missing ? SettingsReadProblem::Replacing : SettingsReadProblem::Writing;
    failure.path = path;
    return failure;
}

// Decides between waiting and refusing: settingsReadyForStart returns false on true and throws on
// false, and settingsStayUnread ends a waiting start on false. A new problem counts as lasting
// until it is listed here.
bool passesByItself(const SettingsReadFailure& failure) {
    return failure.problem == SettingsReadProblem::Held || failure.problem == SettingsReadProblem::Replacing ||
           failure.problem == SettingsReadProblem::Writing;
}

std::string unreadSettingsNotice(const SettingsReadFailure& failure) {
    if (passesByItself(failure))
        return "Saved settings cannot be read yet: " + clause(failure) +
               "; defaults are shown until it can be read, and it is not replaced.";
    // The same sentence settingsReadyForStart throws, so lastError and the refused start agree.
    return startRefusedNotice(failure);
}

std::string startWaitsNotice(const SettingsReadFailure& failure) {
    return "Tor waits for your saved settings: " + clause(failure) +
           "; Tor starts on them as soon as the file can be read.";
}

std::string startRefusedNotice(const SettingsReadFailure& failure) {
    return "Tor does not start without your saved settings, and " + clause(failure) + ": " + advice(failure) +
           ", then connect again.";
}

namespace {

// "<what> until your saved settings can be read: <clause>; <advice>, then try again."
std::string refusedUntilRead(const char* what, const SettingsReadFailure& failure) {
    // The conversion to std::string is needed: two C strings cannot be joined with +.
    return std::string(what) + " until your saved settings can be read: " + clause(failure) + "; " + advice(failure) +
           ", then try again.";
}

}  // namespace

std::string changeRefusedNotice(const SettingsReadFailure& failure) {
    return refusedUntilRead("Changes cannot be saved", failure);
}

std::string staleChangeNotice(const std::string& path) {
    return "This change was made on the defaults shown before your saved settings were loaded from " + path +
           "; nothing was changed. Your saved settings are shown now: make the change again on them.";
}

// Replaces the previous staleNotice, so a change from any older generation is refused with the
// reason of the latest reload.
std::string staleOnChangedNotice(const std::string& path) {
    return "This change was made on the settings in force before " + path +
           " was changed outside Ombrix; nothing was changed. The settings it holds are shown now: make the change "
           "again on them.";
}

std::string guardResetRefusedNotice(const SettingsReadFailure& failure) {
    return refusedUntilRead("Saved entry guards cannot be reset", failure);
}

std::string settingsGoneNotice(const std::string& path) {
    return "Tor did not start: " + path +
           " was removed while Tor waited for it, so your saved settings are gone; Connect now starts Tor on the "
           "default settings shown.";
}

std::string settingsRemovedLine(const std::string& path) {
    return path + " was removed before it could be read; the default settings shown are now in force.";
}

std::string changedBeforeSaveNotice(const std::string& path) {
    return "Nothing was saved: " + path +
           " was changed outside Ombrix and is read first; its settings are shown in a moment, then make the change "
           "again on them.";
}

std::string changedUnloadableNotice(const std::string& path, const std::string& reason, const std::string& keptAs) {
    return path + " was changed outside Ombrix and cannot be loaded (" + reason +
           "); the settings in force stay" + (keptAs.empty() ? "" : ", its content was kept as " + keptAs) +
           ", and your next save writes them over it.";
}

std::string torRefusedNotice(const std::string& path, const std::string& reason) {
    return path + " was changed outside Ombrix, but Tor cannot run on it (" + reason +
           "); Tor runs on the settings in force, and the file stays as you wrote it until your next save, which "
           "keeps a copy of it and writes the settings in force over it.";
}

}  // namespace ombrix
