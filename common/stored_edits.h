#pragma once
// The actions that store what the user edited. Each may carry the settings generation it was made
// on (the engine refuses one made on settings no longer in force); the window stamps it on them.
#include <string_view>

namespace ombrix {

inline constexpr const char* kSettingsGenerationKey = "settingsGeneration";

bool storesEdits(std::string_view action);

}  // namespace ombrix
