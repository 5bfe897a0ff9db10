#pragma once
// Display models of the snapshot shared by several painters: the connection headline and the
// update state with its button, paragraph and badge texts. Pure functions of the snapshot.
#include <windows.h>

#include <string>

#include "common/json.h"
#include "render/painter.h"

namespace ombrix {

struct StatusBanner {
    std::wstring title;
    std::wstring detail;
    COLORREF colour = 0;
    int icon = 0;
    int progress = 0;  // 0-100
    bool animated = false;
};

// The snapshot's "update" member as the UI reads it.
struct UpdateView {
    std::string state = "idle";
    std::wstring latest;
    std::wstring message;
    std::wstring checkedAt;
    std::wstring setupUrl;
    int percent = 0;  // 0-100
    bool error = false;
    bool upToDate = false;
    bool installedCopy = false;
    bool elevated = false;
};

struct UpdateButtonModel {
    std::wstring label;
    bool enabled = false;
    bool primary = false;
    int icon = 4;
};

struct UpdateStatusLine {
    std::wstring text;
    COLORREF colour = 0;
    int icon = 14;
};

StatusBanner makeStatusBanner(const Json& snapshot, bool firstStateReceived, const Palette& palette);
UpdateView makeUpdateView(const Json& snapshot);
bool updateChecksOn(const Json& snapshot);  // settings.updateCheck, default true
UpdateButtonModel makeUpdateButtonModel(const UpdateView& view, bool checksOn);
UpdateStatusLine makeUpdateStatusLine(const UpdateView& view, bool checksOn, const Palette& palette);
std::wstring makeUpdateBadgeText(const UpdateView& view);
// What the About links and the setup button may open: the maker's site, the support address and
// pages under the download base (a secure address ending in a slash).
bool linkAllowed(const std::wstring& url);

}  // namespace ombrix

namespace ombrix {
// Tones 0-10 of badges and cards: 1-6 the palette's tones, 7 success, 8 warning, 9 danger,
// 10 info, anything else the accent.
COLORREF toneColour(const Palette& palette, int tone);
}  // namespace ombrix

namespace ombrix {

// One line of the status bar: the message on the left and the pill on the right.
struct StatusLine {
    std::wstring text;
    int icon = 14;
    COLORREF colour = 0;
};
// feedbackFailed: the feedback is the failure of the user's last action, shown as a failure and
// before lastError, which may go on saying something else (why Tor waits, say).
StatusLine makeStatusMessage(const Json& snapshot, bool firstStateReceived, const UpdateView& update,
                             const std::wstring& feedback, const Palette& palette, bool feedbackFailed = false);
// The SOCKS pill; while settings.json is unread it says that its port is a default's. Before the
// engine's first snapshot no port is known, and none is named.
StatusLine makeStatusPill(const Json& snapshot, bool firstStateReceived, const Palette& palette);
// "127.0.0.1:<SOCKS port>", as applications are given it.
std::wstring socksEndpoint(const Json& snapshot);
// The Overview's SOCKS chip, narrower: "Default" in place of "SOCKS5" while settings.json is unread,
// and "SOCKS5" alone before the first snapshot.
std::wstring socksChipText(const Json& snapshot, bool firstStateReceived);
// The header chip's text: the banner title, with the percentage while animated below 100.
std::wstring headerChipText(const StatusBanner& banner);

}  // namespace ombrix
