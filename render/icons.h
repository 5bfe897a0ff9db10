#pragma once
// The 69 icon slots (0 empty, 1-68 drawn), built once from the path table and the gear. Pure.
#include <array>

#include "render/icon_path.h"

namespace ombrix {

inline constexpr int kGearIcon = 13;

// Ids above 68 and negative ids give slot 68.
int iconSlot(int id);
const IconPath& iconPaths(int id);
std::array<IconPath, 69> buildIconTable();
void buildGearIcon(IconPath& gear);

}  // namespace ombrix
