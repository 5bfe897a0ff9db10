// The UI's notices and questions, all shown as themed dialogs.
#include "common/build_config.h"
#include "common/text.h"
#include "ui/formatters.h"
#include "ui/ui_impl.h"

namespace ombrix {

// The dialog runs a message loop, so setState can replace members before this returns; don't rely
// on values read earlier.
void NativeUi::Impl::showNotice(const std::string& title, const std::string& text, bool error) {
    DialogSpec spec;
    spec.title = fromUtf8(title);
    spec.message = fromUtf8(text);
    spec.primaryLabel = L"Close";
    spec.icon = error ? 44 : 14;
    spec.tone = error ? 9 : 0;
    showThemedDialog(mainWindow, palette, dpi, std::move(spec));
}

// Hands the dialog's raw answer to the caller; 1 is the primary button, Enable, as in confirm.
int NativeUi::Impl::askUpdateConsent() {
    DialogSpec spec;
    spec.title = L"Check for updates automatically?";
    spec.message = L"Ombrix can look for new versions on " + urlHost(kUpdateServerUrl) +
                   L" when it starts and every 12 hours while it is open. If you choose Disable, Ombrix never "
                   L"contacts the update server. You can change this any time in Settings.";
    spec.primaryLabel = L"Enable";
    spec.secondaryLabel = L"Disable";
    spec.icon = 58;
    // Ties the dialog to the handle that closeUpdateConsent tests and sends WM_CLOSE to.
    spec.window = &updateConsentDialog;
    return showThemedDialog(mainWindow, palette, dpi, std::move(spec));
}

// Does nothing while the handle is null. SendMessageW returns after the dialog's window procedure
// has handled the message.
void NativeUi::Impl::closeUpdateConsent() {
    if (updateConsentDialog) SendMessageW(updateConsentDialog, WM_CLOSE, 0, 0);
}

// Installing wins over the switch: answer 1 sends update.install even when "Skip this version" is
// set. With another answer, update.skip carries the offered version if the switch was set, and
// otherwise nothing is sent.
void NativeUi::Impl::offerUpdateDialog(const std::string& version) {
    DialogSpec spec;
    spec.title = L"Update available";
    spec.message = L"Ombrix " + fromUtf8(version) + L" is ready (you have " + widenAscii(kVersion) +
                   L"). It downloads, checks the file and installs in the background; Ombrix closes and starts again "
                   L"by itself.";
    spec.primaryLabel = L"Update now";
    spec.secondaryLabel = L"Later";
    spec.switchTitle = L"Skip this version";
    spec.switchDescription = L"Don't offer it again when Ombrix starts";
    spec.icon = 58;
    bool skip = false;
    // Straight to the App: the update actions are its own and run while the engine is busy.
    if (showThemedDialog(mainWindow, palette, dpi, std::move(spec), &skip) == 1) action("update.install", Json::object());
    else if (skip) action("update.skip", Json{{"version", version}});
}

// Answers other than 1 count as a refusal, so the caller goes ahead just on an explicit press of
// the primary button. `danger` changes the icon and tone as well as the flag in the spec.
bool NativeUi::Impl::confirm(const std::wstring& title, const std::wstring& message, bool danger,
                             const std::wstring& primaryLabel) {
    DialogSpec spec;
    spec.title = title;
    spec.message = message;
    spec.primaryLabel = primaryLabel;
    spec.secondaryLabel = L"Cancel";
    spec.danger = danger;
    spec.icon = danger ? 43 : 14;
    spec.tone = danger ? 9 : 0;
    return showThemedDialog(mainWindow, palette, dpi, std::move(spec)) == 1;
}

// Takes text that is already wide, so unlike showNotice it converts nothing, and it leaves the
// feedback line alone.
void NativeUi::Impl::showValidationError(const std::wstring& message) {
    DialogSpec spec;
    spec.title = L"Please check this";
    spec.message = message;
    spec.primaryLabel = L"Close";
    spec.icon = 44;
    spec.tone = 8;
    showThemedDialog(mainWindow, palette, dpi, std::move(spec));
}

}  // namespace ombrix
