/*
 * Sets up separate folders and an engine per test, starts a scripted child in a process record,
 * then runs the caller's poll until that record's process is null; the wait loop itself never
 * clears it.
 */
#include "engine/tests/scripted_curl.h"

#include <chrono>
#include <thread>

namespace ombrix::test {

using namespace std::chrono_literals;

void ScriptedCurlTest::SetUp() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    folders = std::make_unique<EngineFolders>(std::string(info->test_suite_name()) + "-" + info->name());
    // Addresses are written as whole numbers: 203*2^24 + 113*256 = 3405803776, and adding 255
    // gives the last one.
    writeBytes(folders->app / L"Tor" / L"geoip", "3405803776,3405804031,NL\n");
    engine = std::make_unique<TorEngine::Impl>(folders->app.native());
}

void ScriptedCurlTest::launchScript(ManagedProcess& record, const std::vector<std::wstring>& steps) {
    record.launch(fakeTorProgram().native(), steps, folders->app);
}

void ScriptedCurlTest::pollUntilIdle(const ManagedProcess& record, const std::function<void()>& poll) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (record.process && std::chrono::steady_clock::now() < deadline) {
        poll();
        std::this_thread::sleep_for(10ms);
    }
    // A failure here returns from this helper only; the calling test runs on.
    ASSERT_EQ(record.process, nullptr) << "the run did not end";
}

std::string lastLog(const Json& state) {
    // Needs at least one log entry, since back() on an empty array is undefined.
    const Json& entry = state["logs"].back();
    return entry["level"].get<std::string>() + ": " + entry["message"].get<std::string>();
}

}  // namespace ombrix::test
