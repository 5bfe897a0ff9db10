#pragma once
// The path texts of the icons: every id from 1 to 68 except the gear, in increasing id order.

namespace ombrix {

struct IconRow {
    int id;
    const char* stroke;  // null for none
    const char* fill;    // null for none
};

inline constexpr int kIconTableRows = 67;
extern const IconRow kIconTable[kIconTableRows];

}  // namespace ombrix
