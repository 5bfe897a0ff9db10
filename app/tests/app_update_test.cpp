// The App's update orchestration against the loopback update server: the first-run question, the
// skipped version, a forced release, a failed install and the exit after a started installer.
#include "app/tests/app_fixture.h"

#include "common/stored_edits.h"
#include "common/text.h"
#include "update/quit_flag.h"
#include "update/tests/update_test_support.h"

#include <atomic>
#include <fstream>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each line of sha256.txt is read as a pair of words, a hash and a file name, and a name may carry
// a leading "*", so "*stub-unsigned.exe" also matches "stub-unsigned.exe". A stub that is not
// listed throws, which ends the test with the missing name instead of publishing a release line
// with an empty hash.
std::string publishedHash(const std::string& stub) {
    std::ifstream in(update::test::serverDir() / "sha256.txt");
    std::string hash, name;
    while (in >> hash >> name)
        if (name == stub || name == "*" + stub) return hash;
    throw std::runtime_error("no hash for " + stub);
}

// Each test publishes into a folder named after itself, so no test sees the release of another.
// The skipped version in the registry and the quit flag outlive a single App, which is why both
// are reset before and after each test.
class AppUpdates : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        update::test::trustTestCa();
        update::quitFlag = false;
        scenario = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // This value is kept per user, outside dataDir, so wiping the data folder in the base
        // SetUp does not remove it.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Ombrix", L"SkippedVersion");
    }
    // The base goes first: the App must be gone before the registry value and the flag are reset.
    // Tests with several cases call this themselves and the framework calls it once more at the
    // end, so it has to bear a second run with no App.
    void TearDown() override {
        AppFixture::TearDown();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Ombrix", L"SkippedVersion");
        update::quitFlag = false;
    }

    // Publishes the release line and, when given, the stub installer under the scenario's folder.
    void publishRelease(const std::string& line, const std::string& stub = {}, const std::string& artifact = {}) {
        // The line's fields are the version, 0 or 1 for a forced release, the installer's SHA-256
        // and its file name, separated by colons.
        update::test::publish(scenario + "/Ombrix.txt", line);
        // Without a stub only the line is published, which is enough for tests that never
        // download. With one, artifact must equal the file name in the line, as that is the name
        // the download asks for.
        if (!stub.empty())
            update::test::publish(scenario + "/" + artifact, update::test::readFile(update::test::serverDir() / stub));
    }

    // The loopback server for this scenario; installs run as an elevated installed copy.
    UpdateService loopback() {
        // The base must end in a slash because file names are appended to it directly: base plus
        // "setup-2.1.12.exe" is the setup address a test expects later.
        const std::wstring base = update::test::httpsBase() + L"files/" + fs::path(scenario).wstring() + L"/";
        update::InstallEnvironment environment;
        environment.installedCopy = true;
        environment.elevated = true;
        environment.downloadBase = base;
        environment.updateFolder = (dataDir / "update").wstring() + L"\\";
        environment.referenceProgram = (update::test::serverDir() / "stub-unsigned.exe").wstring();
        // The install's own waits return at once, so they add nothing to the running time of the
        // tests.
        environment.wait = [](int) {};
        UpdateService service;
        service.check = [this, base] {
            // Counted before the request is made, so checks can already be 1 while the result is
            // still on its way. Tests that need the result also wait for the update state or for
            // updateTaskRunning to clear.
            ++checks;
            return update::check(base);
        };
        // The environment is captured by copy, since the service is used long after this function
        // has returned.
        service.install = [environment](const update::Release& release, const update::PercentCallback& progress) {
            return update::install(release, progress, [](const std::wstring&) {}, environment);
        };
        service.cleanOldDownloads = [] {};
        service.downloadBase = toUtf8(base);
        return service;
    }

    // The snapshot has to be set before the App starts, because the first state already decides
    // whether the question is asked or a check begins. The generation is there so that a test can
    // show the saved answer does not carry it.
    void startWithUpdates(const Json& settings) {
        script.setSnapshot(Json{{"running", false}, {"settingsGeneration", 3}, {"settings", settings}});
        AppServices services;
        services.updates = loopback();
        startApp(std::move(services));
    }

    std::string updateStateText() { return app->updateState.value("state", std::string()); }

    std::string scenario;
    // Atomic because the check callback may count on another thread than the one where the test
    // reads it.
    std::atomic<int> checks{0};
};

TEST_F(AppUpdates, FirstRunQuestionSavesTheAnswerAndEnableStartsAForcedCheck) {
    // The published version equals the running one, so a check ends in "up to date" and nothing is
    // downloaded; the made-up hash is never compared.
    publishRelease("2.1.11:0:" + std::string(64, 'a') + ":setup.exe");
    const struct {
        int answer;
        bool saved;
        bool updateCheck;
        // Answer 0 leaves the question unanswered: nothing is saved and nothing is checked. Answer
        // 1 saves updateCheck as true and causes one check, and answer 2 saves it as false and
        // causes none.
        int checks;
    } cases[] = {{0, false, false, 0}, {1, true, true, 1}, {2, true, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        checks = 0;
        startWithUpdates(Json{{"updateAsked", false}});
        // Setting this after the start is early enough: the first state is applied only once the
        // message loop runs, so the question cannot be open yet.
        ui().consentAnswer = c.answer;
        ASSERT_TRUE(pumpUntil([&] { return ui().consentAsked == 1; }));
        // The result is not tested here, as the expectations below report what is missing. For
        // answer 0 the condition can hold at once, so the extra 300 ms give an unwanted save or
        // check time to show up.
        pumpUntil([&] { return ui().results.size() == (c.saved ? 1u : 0u) && !app->updateTaskRunning; }, 5s);
        pumpFor(300ms);
        EXPECT_EQ(ui().consentAsked, 1) << "asked once";
        ASSERT_EQ(ui().results.size(), c.saved ? 1u : 0u);
        if (c.saved) {
            // The two settings alone, without the generation of the snapshot it was asked on: an
            // answer goes onto the settings in force, whatever was loaded meanwhile.
            EXPECT_EQ(ui().results[0].first, "settings.save");
            const Json& sent = ui().results[0].second["args"];
            EXPECT_EQ(sent, (Json{{"settings", {{"updateAsked", true}, {"updateCheck", c.updateCheck}}}}));
            EXPECT_TRUE(isUpdateAnswer("settings.save", sent)) << sent.dump();
        }
        EXPECT_EQ(checks, c.checks);
        if (c.checks) {
            EXPECT_EQ(app->updateState["upToDate"], true);
        }
        // Ends this case's App so that the next one starts with a new App and a new recording UI,
        // whose counters begin at zero. SetUp does not run again, hence the reset of checks at the
        // top of the loop.
        TearDown();
        quit = false;
    }
}

// While settings.json cannot be read the snapshot shows defaults, which say the question was never
// answered: it is asked only once the saved settings are in the snapshot, and then only when they
// have no answer either.
TEST_F(AppUpdates, FirstRunQuestionWaitsForTheSavedSettings) {
    publishRelease("2.1.11:0:" + std::string(64, 'a') + ":setup.exe");
    for (const bool answeredBefore : {true, false}) {
        SCOPED_TRACE(answeredBefore);
        checks = 0;
        script.setSnapshot(Json{{"running", false}, {"settingsUnread", true}, {"settings", {{"updateAsked", false}}}});
        AppServices services;
        services.updates = loopback();
        startApp(std::move(services));
        ui().consentAnswer = 2;
        // Three snapshots with unread settings give the App repeated chances to ask too early.
        ASSERT_TRUE(pumpUntil([&] { return ui().states.size() >= 3; }));
        EXPECT_EQ(ui().consentAsked, 0);
        script.setSnapshot(Json{{"running", false},
                                {"settingsUnread", false},
                                {"settings", {{"updateAsked", answeredBefore}, {"updateCheck", false}}}});
        const size_t seen = ui().states.size();
        // A snapshot taken before the change may still be queued, so one more state would not
        // prove that the new settings arrived; three more do.
        ASSERT_TRUE(pumpUntil([&] { return ui().states.size() >= seen + 3; }));
        pumpFor(300ms);
        EXPECT_EQ(ui().consentAsked, answeredBefore ? 0 : 1);
        EXPECT_EQ(checks, 0) << "update checks are off in the saved settings";
        TearDown();
        quit = false;
    }
}

// The user's settings.json, which holds an answer, comes back while the question is open (it was
// missing at launch): the question closes as if never asked, nothing is stored, and the startup
// check runs as the answer found says.
TEST_F(AppUpdates, FirstRunQuestionClosesWhenTheSettingsInForceAnswerIt) {
    publishRelease("2.1.11:0:" + std::string(64, 'a') + ":setup.exe");
    for (const bool checkAnswered : {true, false}) {
        SCOPED_TRACE(checkAnswered);
        checks = 0;
        startWithUpdates(Json{{"updateAsked", false}});
        ui().consentAnswer = 2;  // what a click would answer, were the question not closed first
        // Far longer than the roughly 500 ms between snapshots, so the changed settings arrive
        // while the question is open.
        ui().consentOpenMs = 10000;
        ui().onConsentOpen = [&] {
            script.setSnapshot(Json{{"running", false},
                                    {"settingsGeneration", 4},
                                    {"settings", {{"updateAsked", true}, {"updateCheck", checkAnswered}}}});
        };
        // The limit exceeds the 10 s the question may stay open, so a question that is not closed
        // early fails at the count below and not as a timeout.
        ASSERT_TRUE(pumpUntil([&] { return ui().consentAsked == 1 && !ui().consentOpen; }, 20s));
        EXPECT_EQ(callsOf("closeUpdateConsent"), 1u) << "the question stayed open";
        pumpUntil([&] { return checks == (checkAnswered ? 1 : 0) && !app->updateTaskRunning; }, 5s);
        pumpFor(300ms);
        EXPECT_EQ(ui().consentAsked, 1);
        // The message after << is evaluated only when the expectation fails, so results[0] is not
        // read from an empty list.
        EXPECT_TRUE(ui().results.empty()) << "stored: " << ui().results[0].second.dump();
        EXPECT_EQ(checks, checkAnswered ? 1 : 0);
        if (checkAnswered) {
            EXPECT_EQ(app->updateState["upToDate"], true);
        }
        TearDown();
        quit = false;
    }
}

TEST_F(AppUpdates, ASkippedVersionIsOfferedOnlyOnAManualCheck) {
    publishRelease("2.1.12:0:" + publishedHash("stub-unsigned.exe") + ":setup-2.1.12.exe");
    // Stored before the start, because the automatic check begins with the first state.
    update::saveSkippedVersion("2.1.12");
    startWithUpdates(Json{{"updateAsked", true}, {"updateCheck", true}});
    ASSERT_TRUE(pumpUntil([&] { return checks == 1 && updateStateText() == "available"; }));
    EXPECT_EQ(app->updateState["latest"], "2.1.12");
    EXPECT_EQ(app->updateState["setupUrl"], app->updates.downloadBase + "setup-2.1.12.exe");
    EXPECT_TRUE(ui().offers.empty()) << "the automatic check does not offer a skipped version";
    EXPECT_EQ(ui().states.back()["update"]["state"], "available");

    app->handleAction("update.check", Json::object());
    // Both parts are needed: the count rises when the check begins, and the offer is there only
    // after its result has been applied.
    ASSERT_TRUE(pumpUntil([&] { return checks == 2 && !app->updateTaskRunning; }));
    EXPECT_EQ(ui().offers, std::vector<std::string>{"2.1.12"});

    // A skip of an invalid version stores nothing.
    app->handleAction("update.skip", Json{{"version", "1.2"}});
    EXPECT_EQ(update::loadSkippedVersion(), "2.1.12");
}

TEST_F(AppUpdates, AFailedInstallKeepsItsStateAndARetryStartsAfresh) {
    // The published hash does not match the file the server sends.
    publishRelease("2.1.12:0:" + publishedHash("stub-signed-b.exe") + ":setup.exe", "stub-unsigned.exe", "setup.exe");
    startWithUpdates(Json{{"updateAsked", true}, {"updateCheck", true}});
    ASSERT_TRUE(pumpUntil([&] { return updateStateText() == "available"; }));
    ASSERT_EQ(ui().offers.size(), 1u);
    app->handleAction("update.install", Json::object());
    // The flag and the "downloading" state are set inside handleAction, before any message is
    // pumped.
    EXPECT_TRUE(app->installing);
    EXPECT_EQ(updateStateText(), "downloading");
    ASSERT_TRUE(pumpUntil([&] { return !app->installing && !app->updateTaskRunning; }, 20s));
    EXPECT_EQ(updateStateText(), "available");
    EXPECT_EQ(app->updateState["error"], true);
    EXPECT_EQ(app->updateState["latest"], "2.1.12");
    const std::string message = app->updateState["message"];
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(message.rfind("Update failed: ", 0), 0u) << message;
    const Json percent = app->updateState["percent"];
    EXPECT_GT(percent.get<int>(), 0) << "the last progress stays";

    app->handleAction("update.install", Json::object());
    // The old error, text and percentage are cleared at once, before the new download reports
    // anything. This attempt fails on the same hash, and the program must still be running
    // afterwards.
    EXPECT_EQ(app->updateState["error"], false);
    EXPECT_EQ(app->updateState["message"], "");
    EXPECT_EQ(app->updateState["percent"], 0);
    ASSERT_TRUE(pumpUntil([&] { return !app->updateTaskRunning; }, 20s));
    EXPECT_FALSE(quit);
}

TEST_F(AppUpdates, AForcedReleaseInstallsWithoutAnOfferAndTheProgramExits1500msLater) {
    publishRelease("2.1.12:1:" + publishedHash("stub-unsigned.exe") + ":setup.exe", "stub-unsigned.exe", "setup.exe");
    startWithUpdates(Json{{"updateAsked", true}, {"updateCheck", true}});
    // The 1 in the release line makes it forced: the install begins without any action from the
    // test.
    ASSERT_TRUE(pumpUntil([&] { return updateStateText() == "installing"; }, 30s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(ui().offers.empty());
    app->handleAction("tor.start", Json::object());  // dropped while installing
    ASSERT_TRUE(app->titleBarDark);
    app->handleAction("window.theme", Json{{"theme", "light"}});  // still followed
    EXPECT_FALSE(app->titleBarDark);
    ASSERT_TRUE(pumpUntil([&] { return quit; }, 10s));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The clock starts when the test notices the state, slightly after the App set it, so the
    // measured time may fall a little short of 1500 ms.
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(quitCode, 0);
    std::lock_guard lock(script.mutex);
    EXPECT_TRUE(script.performed.empty());
}

}  // namespace
}  // namespace ombrix
