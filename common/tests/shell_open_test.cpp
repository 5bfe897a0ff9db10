// Opening links and folders: an elevated process opens nothing with its own token.
#include "common/shell_open.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

// Elevated, the only way tried is the desktop shell, and its failure gives Refused with no direct
// call. With ordinary rights the direct way is the only one tried, and its failure gives Failed.
TEST(ShellOpen, ElevatedOpensOnlyThroughTheUsersShell) {
    struct Case {
        const char* name;
        bool elevated, shellOpens, directOpens;
        OpenOutcome outcome;
        int shellCalls, directCalls;
    };
    // The fourth case matters most: a direct open would succeed there, yet it must not be tried.
    const Case cases[] = {
        {"ordinary rights", false, true, true, OpenOutcome::Opened, 0, 1},
        {"ordinary rights, shell refuses the target", false, true, false, OpenOutcome::Failed, 0, 1},
        {"elevated, desktop shell reached", true, true, true, OpenOutcome::Opened, 1, 0},
        {"elevated, no desktop shell", true, false, true, OpenOutcome::Refused, 1, 0},
        {"elevated, nothing works", true, false, false, OpenOutcome::Refused, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int shellCalls = 0, directCalls = 0;
        OpenWays ways;
        ways.elevated = c.elevated;
        // The comma counts the call first and then returns the scripted result, so the counters
        // show which ways were really used.
        ways.throughDesktopShell = [&] { return ++shellCalls, c.shellOpens; };
        ways.direct = [&] { return ++directCalls, c.directOpens; };
        EXPECT_EQ(chooseOpen(ways), c.outcome);
        EXPECT_EQ(shellCalls, c.shellCalls);
        EXPECT_EQ(directCalls, c.directCalls);
    }
}

TEST(ShellOpen, RefusalNamesTheTarget) {
    const std::wstring folder = L"C:\\Users\\me\\AppData\\Local\\Ombrix";
    const std::wstring text = refusedOpenText(folder);
    EXPECT_NE(text.find(L"administrator rights"), std::wstring::npos);
    // The text must end with a blank line and then the folder; the 2 stands for the two newlines
    // before it.
    EXPECT_EQ(text.substr(text.size() - folder.size() - 2), L"\n\n" + folder);
}

}  // namespace
}  // namespace ombrix
