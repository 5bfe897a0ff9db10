// The UI object's view of the display models: the snapshot it holds, read through them.
#include "ui/ui_impl.h"

namespace ombrix {

StatusBanner NativeUi::Impl::statusBanner() const { return makeStatusBanner(state, firstStateReceived, palette); }

UpdateView NativeUi::Impl::readUpdateView() const { return makeUpdateView(state); }

std::wstring NativeUi::Impl::updateBadgeText() const { return makeUpdateBadgeText(readUpdateView()); }

std::wstring NativeUi::Impl::updateButtonLabel() const {
    return makeUpdateButtonModel(readUpdateView(), updateChecksOn(state)).label;
}

std::wstring NativeUi::Impl::updateStatusLineText() const {
    return makeUpdateStatusLine(readUpdateView(), updateChecksOn(state), palette).text;
}

}  // namespace ombrix
