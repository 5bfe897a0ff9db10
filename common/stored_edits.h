#pragma once
// The actions that store what the user edited. Each may carry the settings generation it was made
// on (the engine refuses one made on settings no longer in force); the window stamps it on them.
#include <array>
#include <string_view>

#include "common/json.h"

namespace ombrix {

inline constexpr const char* kSettingsGenerationKey = "settingsGeneration";

bool storesEdits(std::string_view action);

// The answer to the first-run update question stores these two settings and nothing else. It
// answers a question, not settings shown: it goes onto the settings in force whatever was loaded
// while the question was open, so it carries no generation.
inline constexpr std::array<const char*, 2> kUpdateAnswerKeys = {"updateCheck", "updateAsked"};

// The "settings.save" arguments of an answer: {"settings": {"updateCheck": on, "updateAsked": true}}.
Json updateAnswer(bool checkForUpdates);
// Whether a storing action is such an answer: "settings.save" with the two settings only and no
// generation. The Settings page's update switch saves the same two settings with the generation it
// was made on, and is judged as any other edit.
bool isUpdateAnswer(std::string_view action, const Json& args);

}  // namespace ombrix
