#pragma once
// Opening a web address or a folder for the user. An elevated Ombrix never opens them with its
// own token, since the browser or Explorer window would run with administrator rights too: it
// asks the desktop shell, which runs with the user's ordinary rights, or leaves it to the user.
#include <windows.h>

#include <functional>
#include <string>

namespace ombrix {

enum class OpenOutcome {
    Opened,
    Failed,   // the shell of this unelevated process could not open it
    Refused,  // elevated, and the user's own shell could not be asked: nothing was opened
};

// The ways of opening a target, for chooseOpen: each answers whether it opened the target.
struct OpenWays {
    bool elevated = false;
    std::function<bool()> throughDesktopShell;  // the unelevated desktop shell opens it
    std::function<bool()> direct;               // this process opens it with its own token
};

// Direct when not elevated; elevated, only through the desktop shell, else refused.
OpenOutcome chooseOpen(const OpenWays& ways);

// Opens the target with the "open" verb as chooseOpen decides; owner is the window that owns a
// direct open's messages. COM must be initialised on the calling thread for the shell path.
OpenOutcome openForUser(const std::wstring& target, HWND owner);

// What the user is told when an elevated Ombrix did not open a target: the target to open themselves.
std::wstring refusedOpenText(const std::wstring& target);

}  // namespace ombrix
