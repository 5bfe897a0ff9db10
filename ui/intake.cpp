// Snapshots and action results arriving from the App.
#include "common/text.h"
#include "ui/json_getters.h"
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::setState(const Json& snapshot) {
    if (!controlsBuilt) return;
    state = snapshot.is_object() ? snapshot : Json::object();
    firstStateReceived = true;
    updatingControls = true;
    refreshControls();
    updatingControls = false;
    InvalidateRect(mainWindow, nullptr, FALSE);
}

void NativeUi::Impl::actionResult(const std::string&, const Json& result) {
    std::string error = jsonString(result, "_error", "");
    feedback = error.empty() ? std::wstring() : fromUtf8(error);
    if (rects.statusBarRect.right > rects.statusBarRect.left) InvalidateRect(mainWindow, &rects.statusBarRect, FALSE);
}

}  // namespace ombrix
