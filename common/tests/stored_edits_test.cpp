// The update question's answer as the App sends it and as the engine recognises it.
#include "common/stored_edits.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// The recogniser must accept exactly what updateAnswer builds: both settings, the asked mark true,
// a real boolean as the choice, and nothing else.
TEST(StoredEdits, AnUpdateAnswerIsTheTwoSettingsSavedWithoutAGeneration) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(updateAnswer(true), (Json{{"settings", {{"updateCheck", true}, {"updateAsked", true}}}}));
    EXPECT_EQ(updateAnswer(false), (Json{{"settings", {{"updateCheck", false}, {"updateAsked", true}}}}));
    Json stamped = updateAnswer(false);
    // The key is added beside "settings", not inside it; that alone turns the answer into an
    // ordinary save.
    stamped[kSettingsGenerationKey] = 4;  // the Settings page's switch, made on generation 4
    Json more = updateAnswer(true);
    // This key goes inside "settings", so the top level still looks like an answer and only the
    // inner content differs.
    more["settings"]["theme"] = "light";
    // The last cases pass arrays where objects belong and a matching body under another action;
    // each must give false without throwing.
    const struct {
        const char* name;
        std::string action;
        Json args;
        bool answer;
    } cases[] = {
        {"enable", "settings.save", updateAnswer(true), true},
        {"disable", "settings.save", updateAnswer(false), true},
        {"stamped with a generation", "settings.save", stamped, false},
        {"another setting with it", "settings.save", more, false},
        {"not marked as asked", "settings.save", {{"settings", {{"updateCheck", true}, {"updateAsked", false}}}},
         false},
        {"no choice", "settings.save", {{"settings", {{"updateCheck", nullptr}, {"updateAsked", true}}}}, false},
        {"only the mark", "settings.save", {{"settings", {{"updateAsked", true}}}}, false},
        {"settings not an object", "settings.save", {{"settings", Json::array()}}, false},
        {"arguments not an object", "settings.save", Json::array(), false},
        {"another action", "bridges.apply", updateAnswer(true), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUpdateAnswer(c.action, c.args), c.answer) << c.name;
}

}  // namespace
}  // namespace ombrix
