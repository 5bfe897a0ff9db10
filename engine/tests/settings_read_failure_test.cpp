// The failures of reading settings.json as sentences: which ones are worth waiting for, and
// what each tells the user.
#include "engine/settings_read_failure.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

const std::string kPath = "C:\\Users\\u\\AppData\\Local\\Ombrix\\settings.json";

TEST(SettingsReadFailure, ReasonsWaitsAndSentences) {
    struct Case {
        SettingsReadFailure failure;
        bool waits;
        const char* clause;  // what each sentence says is wrong
        const char* advice;
    };
    const Case cases[] = {
        {settingsReadFailure(kPath, 32, "The file is in use. (32)"), true,
         " is held open by another program", "close the program that holds it open"},
        {settingsReadFailure(kPath, 33, "Locked. (33)"), true, " is held open by another program",
         "close the program that holds it open"},
        {settingsReadFailure(kPath, 5, "Access denied. (5)"), false, "access to ", "give your Windows account permission to read it"},
        {settingsNotAFile(kPath, true), false, " is a folder, not a file", "move or rename that folder"},
        {settingsNotAFile(kPath, false), false, " is not a file", "move or rename it"},
        {settingsReadFailure(kPath, 1117, "I/O device error. (1117)"), false, " cannot be read: I/O device error (1117)",
         "check the file and the disk it is on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        EXPECT_EQ(passesByItself(c.failure), c.waits);
        const std::string refused = startRefusedNotice(c.failure);
        EXPECT_EQ(refused.rfind("Tor does not start without your saved settings, and ", 0), 0u) << refused;
        EXPECT_NE(refused.find(kPath), std::string::npos) << refused;
        EXPECT_NE(refused.find(c.clause), std::string::npos) << refused;
        EXPECT_TRUE(refused.ends_with(std::string(": ") + c.advice + ", then connect again.")) << refused;
        const std::string change = changeRefusedNotice(c.failure);
        EXPECT_NE(change.find(c.clause), std::string::npos) << change;
        EXPECT_TRUE(change.ends_with(std::string("; ") + c.advice + ", then try again.")) << change;
        // Defaults are said to be shown only where waiting ends the failure; elsewhere Tor is
        // said not to start.
        EXPECT_EQ(unreadSettingsNotice(c.failure) == refused, !c.waits);
    }
    EXPECT_EQ(startWaitsNotice(settingsReadFailure(kPath, 32, "In use. (32)")),
              "Tor waits for your saved settings: " + kPath +
                  " is held open by another program; Tor starts on them as soon as the file can be read.");
}

}  // namespace
}  // namespace ombrix
