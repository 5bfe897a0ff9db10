// The App with the real engine on the private Tor network: "--connect" reaches "Connected", the
// SOCKS port carries the exit check, the tray says so, and the orderly exit leaves no Tor behind.
#include "app/tests/app_fixture.h"
#include "engine/tests/testnet_engine.h"

#include "common/text.h"
#include "ui/json_getters.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;

class AppOnTestnet : public test::AppFixture {
protected:
    // The install, its data folder and free ports come from the engine's testnet support; the
    // App builds the engine itself, on its worker.
    void startOnNetwork(const std::string& name) {
        tor = std::make_unique<test::TestnetEngine>(name);
        SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", tor->data.c_str());
        AppServices services;
        services.engine = torEngineFactory(tor->install.folder.native());
        startApp(std::move(services));
    }
    std::unique_ptr<test::TestnetEngine> tor;
};

TEST_F(AppOnTestnet, ConnectOnStartReachesConnectedAndExitStopsTor) {
    startOnNetwork("app-connect");
    app->connectOnStart = true;
    ShowWindow(app->window, SW_SHOW);
    ASSERT_TRUE(pumpUntil([&] { return !ui().states.empty() && ui().states.back().value("status", "") == "Connected"; },
                          120s))
        << (ui().states.empty() ? std::string("no state") : ui().states.back().dump());
    const Json state = ui().states.back();
    EXPECT_EQ(state["socksPort"], tor->socksPort);
    // Once Tor is ready the engine checks the exit; the tray says "Connected" when it is verified.
    pumpFor(2s);
    const bool exitChecked = jsonString(jsonObject(app->state, "exit"), "state", "unchecked") != "unchecked";
    if (exitChecked) {
        ASSERT_TRUE(pumpUntil([&] { return app->trayVerdict == 2; }, 60s)) << app->state["exit"].dump();
        EXPECT_EQ(std::wstring(app->trayIcon.szTip), L"Ombrix 2.1.11 - Connected");
    } else {
        // An engine without its exit check leaves the verdict at "verifying".
        EXPECT_EQ(std::wstring(app->trayIcon.szTip), L"Ombrix 2.1.11 - Switching, verifying the new exit");
    }
    EXPECT_EQ(ui().results.at(0).first, "tor.start");

    const auto [code, output] = tor->curlExitCheck(tor->socksPort);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("\"IsTor\": true"), std::string::npos) << output;

    const unsigned long pid = ui().states.back()["pid"].get<unsigned long>();
    ASSERT_TRUE(test::windowsProcessAlive(pid));
    app->requestExit();
    EXPECT_EQ(test::windowTitleOf(app->window), L"Ombrix - Stopping Tor...");
    ASSERT_TRUE(pumpUntil([&] { return quit; }, 15s));
    EXPECT_EQ(quitCode, 0);
    EXPECT_FALSE(test::windowsProcessAlive(pid)) << "Tor stopped with the program";
}

}  // namespace
}  // namespace ombrix
