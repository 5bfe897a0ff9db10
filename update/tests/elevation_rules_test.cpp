// The texts of the start-up task, the switches an elevated start honours, the installer's
// signature rule and the other window-free helpers of self-update.
#include "update/elevated_task.h"
#include "common/error_text.h"
#include "update/installer.h"
#include "update/signature.h"
#include "update/start_switches.h"

#include "common/files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrix::update {
namespace {

// The golden file contains this SID, so a change here needs the same change there.
const std::wstring kSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";

// Compares the whole definition character by character, so indentation, element order and the
// final newline all count. Any deliberate change to elevatedTaskXml needs the golden file updated
// with it.
TEST(TaskDefinition, GoldenTextWithEscapedPath) {
    std::string golden =
        readFileLimited(test::testSourceDir() / "update" / "tests" / "golden" / "elevated-task.xml", 65536);
    // Widening byte by byte is right for ASCII only, so the golden file must stay ASCII. It must
    // also yield bare newlines, as the generator writes no carriage returns.
    std::wstring expected(golden.begin(), golden.end());
    EXPECT_EQ(elevatedTaskXml(kSid, L"C:\\Program Files\\R&D Tools\\Ombrix\\Ombrix.exe"), expected);
}

TEST(TaskDefinition, NameSecurityDescriptorAndEscaping) {
    EXPECT_EQ(elevatedTaskName(kSid), L"Ombrix elevated start (" + kSid + L")");
    EXPECT_EQ(elevatedTaskSddl(kSid), L"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;" + kSid + L")");
    EXPECT_EQ(xmlEscape(L"a&b<c>d\"e'f"), L"a&amp;b&lt;c&gt;d\"e'f");
    // Text that is already escaped gets escaped a second time, so callers must pass raw text.
    EXPECT_EQ(xmlEscape(L"&amp;"), L"&amp;amp;");
    // A path without separator is its own working folder.
    std::wstring bare = elevatedTaskXml(kSid, L"Ombrix.exe");
    EXPECT_NE(bare.find(L"<WorkingDirectory>Ombrix.exe</WorkingDirectory>"), std::wstring::npos);
    // A forward slash separates folders as well as a backslash does.
    std::wstring slashes = elevatedTaskXml(kSid, L"D:/Apps/Ombrix.exe");
    EXPECT_NE(slashes.find(L"<WorkingDirectory>D:/Apps</WorkingDirectory>"), std::wstring::npos);
    // Two users, two tasks: the SID appears in the name and the definition.
    const std::wstring other = L"S-1-5-21-1-2-3-1002";
    EXPECT_NE(elevatedTaskName(other), elevatedTaskName(kSid));
    EXPECT_NE(elevatedTaskXml(other, L"C:\\x.exe").find(L"<UserId>" + other + L"</UserId>"), std::wstring::npos);
    EXPECT_TRUE(equalsNoCase(L"C:\\Program Files\\Ombrix\\OMBRIX.EXE", L"c:\\program files\\ombrix\\ombrix.exe"));
    // Only the drive letter differs here, and that is enough to make the paths unequal.
    EXPECT_FALSE(equalsNoCase(L"C:\\Program Files\\Ombrix\\Ombrix.exe", L"D:\\Program Files\\Ombrix\\Ombrix.exe"));
    // One path is a prefix of the other; a comparison that stopped at the shorter length would
    // wrongly accept it.
    EXPECT_FALSE(equalsNoCase(L"C:\\a.exe", L"C:\\a.exe2"));
}

// Each row pairs a command line with the complete set of flags it must give, so a switch that sets
// a flag too many fails as surely as a missing one.
TEST(StartSwitches, ElevatedTaskStartHonoursOnlyTrayAndShow) {
    struct Case {
        const wchar_t* line;
        // The rows fill this by position, in the order the members are declared in StartSwitches.
        // Reordering those members would silently change what each row means; an empty pair of
        // braces means all false.
        StartSwitches expected;  // tray, connect, elevatedTask, adminEnable, adminDisable, adminUninstall, show
    };
    const Case cases[] = {
        {L"Ombrix.exe", {}},
        {L"\"C:\\Ombrix.exe\" --tray --connect", {true, true, false, false, false, false, false}},
        {L"Ombrix.exe --admin-enable --connect", {false, true, false, true, false, false, false}},
        {L"Ombrix.exe --admin-disable", {false, false, false, false, true, false, false}},
        {L"Ombrix.exe --admin-uninstall", {false, false, false, false, false, true, false}},
        {L"Ombrix.exe --elevated-task --tray", {true, false, true, false, false, false, false}},
        {L"Ombrix.exe --elevated-task --show", {false, false, true, false, false, false, true}},
        // Whatever else another program passes through the task is ignored.
        {L"Ombrix.exe --elevated-task --tray --connect --admin-uninstall --admin-disable --admin-enable",
         {true, false, true, false, false, false, false}},
        {L"Ombrix.exe --elevated-task \"--admin-enable --connect\"", {false, false, true, false, false, false, false}},
        {L"Ombrix.exe --admin-enable --elevated-task", {false, false, true, false, false, false, false}},
    };
    // The flags are compared one by one so that a failure names the flag, and the streamed command
    // line names the row. A new member of StartSwitches needs its own line here.
    for (const Case& c : cases) {
        StartSwitches s = startSwitches(c.line);
        const StartSwitches& e = c.expected;
        EXPECT_EQ(s.tray, e.tray) << c.line;
        EXPECT_EQ(s.connect, e.connect) << c.line;
        EXPECT_EQ(s.elevatedTask, e.elevatedTask) << c.line;
        EXPECT_EQ(s.adminEnable, e.adminEnable) << c.line;
        EXPECT_EQ(s.adminDisable, e.adminDisable) << c.line;
        EXPECT_EQ(s.adminUninstall, e.adminUninstall) << c.line;
        EXPECT_EQ(s.show, e.show) << c.line;
    }
}

// Walks through the outcomes of the signer rule with hand-made records, so no signed file or
// certificate is needed.
TEST(InstallerSignature, RuleForSignedAndDevelopmentBuilds) {
    const SignatureInfo unsignedFile;
    // The values go by position: signedFile, trusted, trustCode, subject, issuer.
    const SignatureInfo ours{true, true, 0, L"CN=Ombrix Publisher, O=Ombrix", L"CN=Code CA"};
    SignatureInfo renewed = ours;  // same publisher and issuer, another certificate
    SignatureInfo other{true, true, 0, L"CN=Someone Else", L"CN=Code CA"};
    SignatureInfo sameNameOtherCa{true, true, 0, L"CN=Ombrix Publisher, O=Ombrix", L"CN=Other CA"};
    SignatureInfo untrusted = ours;
    untrusted.trusted = false;
    untrusted.trustCode = 0x800B0109;  // CERT_E_UNTRUSTEDROOT
    // The running program's own trust flag plays no part in the verdict: its names alone are
    // compared, so this record still accepts a matching installer.
    SignatureInfo ownUntrusted = ours;
    ownUntrusted.trusted = false;

    EXPECT_EQ(installerSignatureVerdict(unsignedFile, unsignedFile), L"");
    // An unsigned program has no publisher to compare with, so even a stranger's signature passes.
    EXPECT_EQ(installerSignatureVerdict(unsignedFile, other), L"");
    EXPECT_EQ(installerSignatureVerdict(ours, renewed), L"");
    EXPECT_EQ(installerSignatureVerdict(ownUntrusted, ours), L"");
    EXPECT_EQ(installerSignatureVerdict(ours, unsignedFile),
              L"The downloaded installer is not signed, and this signed Ombrix runs only installers signed by its own "
              L"publisher.");
    // A result of 0 from rfind with start position 0 means the text begins with this sentence.
    // What follows comes from Windows and varies with its language, so it is not compared.
    EXPECT_EQ(installerSignatureVerdict(ours, untrusted).rfind(
                  L"Windows does not trust the signature of the downloaded installer: ", 0),
              0u);
    // 0x800B0109 is 2148204809 in decimal. The full stop after the bracket is added by the
    // verdict, not by the error text.
    EXPECT_NE(installerSignatureVerdict(ours, untrusted).find(L"(2148204809)."), std::wstring::npos);
    EXPECT_EQ(installerSignatureVerdict(ours, other),
              L"The downloaded installer is signed by another publisher (CN=Someone Else), and Ombrix runs only "
              L"installers signed by its own publisher.");
    // The subject is equal and only the issuer differs, which must be enough to refuse.
    EXPECT_NE(installerSignatureVerdict(ours, sameNameOtherCa), L"");
    SignatureInfo ownWithoutName = ours;
    ownWithoutName.subject.clear();
    EXPECT_NE(installerSignatureVerdict(ownWithoutName, ours), L"");
}

// System messages depend on the Windows language, so these checks look at the parts the program
// adds itself: the code in brackets and the hint after it.
TEST(ErrorTexts, SystemAndWinInetCodes) {
    std::wstring denied = windowsErrorText(5);
    // The index size - 5 further down needs at least five characters.
    ASSERT_GE(denied.size(), 5u);
    EXPECT_EQ(denied.substr(denied.size() - 4), L" (5)");
    // The character just before " (5)" shows that the line break Windows puts at the end of its
    // messages has been removed.
    wchar_t before = denied[denied.size() - 5];
    EXPECT_TRUE(before != L' ' && before != L'\n' && before != L'\r') << denied;
    // For a code that is not a WinInet one, both functions must give the same text.
    EXPECT_EQ(winInetErrorText(5), denied);
    // A code without a system message falls back to a fixed text with the number in decimal.
    EXPECT_EQ(windowsErrorText(0xDEADBEEF), L"Windows error (3735928559)");

    std::wstring dns = winInetErrorText(12007);
    EXPECT_NE(dns.find(L" (12007). DNS cannot resolve the name: the PC is offline or DNS is blocked."), std::wstring::npos)
        << dns;
    // All these codes must lead to the same certificate advice, each with its own number in front.
    for (std::uint32_t code : {12037u, 12038u, 12045u, 12055u, 12056u, 12057u, 12157u, 12169u, 12170u}) {
        std::wstring text = winInetErrorText(code);
        EXPECT_NE(text.find(L" (" + std::to_wstring(code) + L"). The HTTPS certificate check failed: check this PC's "
                            L"date, time and time zone, its root certificates, and any proxy or firewall that "
                            L"inspects HTTPS."),
                  std::wstring::npos)
            << text;
    }
    // A WinInet code without a hint ends right after the number; " (12002)" is the 8 characters
    // compared.
    std::wstring plain = winInetErrorText(12002);
    EXPECT_EQ(plain.substr(plain.size() - 8), L" (12002)") << plain;
    EXPECT_EQ(winInetErrorText(12192).substr(winInetErrorText(12192).size() - 8), L" (12192)");
}

TEST(InstallerStart, CommandLineAndPercents) {
    // The folder name contains a blank, so this shows that both the program path and the log path
    // are quoted.
    EXPECT_EQ(installerCommandLine(L"C:\\P F\\update\\setup.exe", L"C:\\P F\\update\\setup.log"),
              L"\"C:\\P F\\update\\setup.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /relaunch=1 "
              L"/LOG=\"C:\\P F\\update\\setup.log\"");

    std::vector<int> seen;
    PercentProgress percent([&](int p) { seen.push_back(p); });
    // Percentages are rounded down and reported only when they change. Of 200 bytes, 1 is still 0
    // and stays silent, 9 gives 4, 55 gives 27 and 99 gives 49, so eight calls make seven reports.
    for (std::uint64_t received : {0u, 1u, 9u, 10u, 55u, 99u, 100u, 200u}) percent(received, 200);
    EXPECT_EQ(seen, (std::vector<int>{0, 4, 5, 27, 49, 50, 100}));
    seen.clear();
    percent.reset();
    percent(10, 0);
    percent(20, 0);
    EXPECT_EQ(seen, (std::vector<int>{0}));  // unknown size: 0 once
    PercentProgress empty(nullptr);
    empty(1, 2);  // an empty callback is allowed
}

TEST(ProgramFolder, FullLengthPathWithSeparator) {
    std::wstring folder = exeDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == L'\\' || folder.back() == L'/');
    // The folder already ends with a separator, so the subfolder name is appended directly.
    EXPECT_EQ(updateDirectory(), folder + L"update\\");
    // Holds only while the test program is built under this name and started from its own folder.
    // Letter case is ignored because Windows may report the path in another case.
    EXPECT_TRUE(equalsNoCase(folder + L"update_rules_tests.exe", ownExePath())) << ownExePath();
}

}  // namespace
}  // namespace ombrix::update
