// Which controls show: the current page and Route sub-page, and the few choices that swap
// controls in place. The one place that shows, hides and enables controls.
#include "ui/json_getters.h"
#include "ui/page_tables.h"
#include "ui/ui_impl.h"

namespace ombrix {

bool NativeUi::Impl::controlVisible(const Control& c) const {
    if (c.hiddenBacking) return false;
    if (c.page != -1 && c.page != page) return false;
    if (c.page == 1 && c.subPage != -1 && c.subPage != routeMode) return false;
    const bool running = jsonBool(state, "running", false);
    switch (c.id) {
    case ids::kConnect: return !running;
    case ids::kDisconnect: return running;
    default: break;
    }
    const bool manual = comboSelection(ids::kProfileCombo) == 7;
    if (c.id == 202 || c.id == 203 || c.id == 211 || c.id == 212) return !manual;
    if ((c.id >= 204 && c.id <= 206) || c.id == labelId("entry") || c.id == labelId("middle") ||
        c.id == labelId("exitCountry"))
        return manual;
    if (c.id >= ids::kIntervalChipFirst && c.id < ids::kIntervalChipFirst + 6) {
        HWND intervals = controlHwnd(ids::kIntervalCombo);
        int count = intervals ? static_cast<int>(SendMessageW(intervals, CB_GETCOUNT, 0, 0)) : 0;
        return c.id - ids::kIntervalChipFirst < count;
    }
    return true;
}

void NativeUi::Impl::refreshControls() {
    if (!controlsBuilt) return;
    setControlText(labelId("pageTitle"), kPages[static_cast<size_t>(page)].title);
    setControlText(labelId("pageSubtitle"), kPages[static_cast<size_t>(page)].subtitle);
    for (auto& [id, c] : controls) {
        if (!c.hwnd) continue;
        bool visible = controlVisible(c);
        if (visible != (IsWindowVisible(c.hwnd) != FALSE)) ShowWindow(c.hwnd, visible ? SW_SHOWNA : SW_HIDE);
    }
}

}  // namespace ombrix
