// The Bridges page: the card behind the "Use bridges" switch, the transport and bridge-lines cards.
#include "ui/ui_impl.h"

namespace ombrix {

void NativeUi::Impl::paintBridgesPage(Painter& p) {
    paintSectionCard(p, rects.bridgesCardRect, 0, L"", 0, L"");
    paintSectionCard(p, rects.transportCardRect, 31, L"Transport", palette.tone5, L"must match your bridge lines");
    paintSectionCard(p, rects.bridgeLinesCardRect, 11, L"Bridge lines", palette.tone5, L"one per line");
}

}  // namespace ombrix
