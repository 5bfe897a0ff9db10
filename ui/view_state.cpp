// The facade's view state and update offer.
#include "ui/ui_impl.h"

namespace ombrix {

Json NativeUi::viewState() const { return Json{{"page", impl_->page}}; }

void NativeUi::restoreViewState(const Json&) {}

void NativeUi::offerUpdate(const std::string&) {}

}  // namespace ombrix
