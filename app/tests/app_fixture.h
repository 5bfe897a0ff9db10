#pragma once
// An App with a real main window, a scripted engine and the recording UI, driven by its own
// message loop on the test's thread.
#include "app/app.h"
#include "app/tests/recording_ui.h"
#include "app/tests/scripted_engine.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace ombrix::test {

inline std::wstring windowTitleOf(HWND window) {
    wchar_t title[128]{};
    GetWindowTextW(window, title, 128);
    return title;
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = testTmpDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dataDir);
        SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", dataDir.c_str());
        // Quiet defaults: no update question, no automatic checks.
        script.setSnapshot(Json{{"running", false}, {"status", "Stopped"},
                                {"settings", {{"updateAsked", true}, {"updateCheck", false}}}});
    }

    void TearDown() override {
        script.release();  // a failed test may have left the engine holding an action
        if (app && IsWindow(app->window)) {
            app->requestExit();
            pumpUntil([&] { return quit; }, std::chrono::seconds(10));
        }
        app.reset();
    }

    // Builds the App and its window and starts it; the first state is not applied yet.
    void startApp(AppServices services = {}) {
        quit = false;
        quitCode = -1;
        MSG stale;  // nothing of an earlier App may reach this one
        while (PeekMessageW(&stale, nullptr, 0, 0, PM_REMOVE)) {
        }
        if (!services.engine) services.engine = scriptedFactory(script);
        app = std::make_unique<App>(std::move(services));
        registerMainWindowClass(GetModuleHandleW(nullptr));
        CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, L"Ombrix test", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700,
                        nullptr, nullptr, GetModuleHandleW(nullptr), app.get());
        ASSERT_NE(app->window, nullptr);
        app->start();
    }

    NativeUi::Impl& ui() { return app->ui->impl(); }

    // Runs the message loop until pred holds (true) or the time is up (false); notes WM_QUIT.
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT && app && !IsWindow(app->window)) {
                    quit = true;
                    quitCode = static_cast<int>(message.wParam);
                    continue;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (!pred()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return true;
    }

    void pumpFor(std::chrono::milliseconds time) {
        pumpUntil([] { return false; }, time);
    }

    // Count of UI calls named so.
    size_t callsOf(const char* name) {
        size_t n = 0;
        for (const std::string& call : ui().calls) n += call == name;
        return n;
    }

    std::filesystem::path dataDir;
    EngineScript script;
    std::unique_ptr<App> app;
    bool quit = false;
    int quitCode = -1;
};

}  // namespace ombrix::test
