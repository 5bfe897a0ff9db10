/*
 * Builds the surroundings an engine test runs in and drives the engine through them. EngineFolders
 * lays out a program and a data folder and points OMBRIX_DATA_DIR at the latter, so it has to
 * exist before an engine that reads the variable. The variable belongs to the whole process, so
 * the EngineFolders built last decides its value. The other helpers supply input and file
 * contents, or tick an engine until a condition holds.
 */
#include "engine/tests/engine_test_support.h"

#include "tests/support/test_env.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace ombrix::test {

namespace fs = std::filesystem;

fs::path fakeTorProgram() { return testBinaryDir() / L"bin" / L"engine_fake_tor.exe"; }

EngineFolders::EngineFolders(const std::string& name, bool withTor) {
    root = testTmpDir() / fs::path(name);
    // Clears what an earlier run left under the same name; copy_file below throws if its target
    // already exists.
    fs::remove_all(root);
    app = root / L"app";
    data = root / L"data";
    fs::create_directories(app / L"Tor");
    if (withTor) fs::copy_file(fakeTorProgram(), torExe());
    setEnv(L"OMBRIX_DATA_DIR", data.native());
}

std::vector<Json> wrongTypedValues() {
    return {Json(5),          Json(-1),      Json(1.5),  Json("x"),     Json::array({1}), Json({{"a", 1}}),
            Json(nullptr),    Json(true),    Json::array(), Json::object(), Json(1e300),
            Json(18446744073709551615ull)};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file");
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read test file");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string statusPollReply(const std::string& version, const std::string& progress,
                            const std::vector<std::string>& circuitLines) {
    // "250+" opens a data block that runs until the line holding a lone ".", so the circuit lines
    // go between the two.
    std::string reply = "250-version=" + version + "\r\n250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=" +
                        progress + " TAG=done SUMMARY=\"Done\"\r\n250-status/circuit-established=1\r\n250+circuit-status=\r\n";
    for (const std::string& line : circuitLines) reply += line + "\r\n";
    return reply + ".\r\n250-traffic/read=1000\r\n250-traffic/written=500\r\n250 OK\r\n";
}

Json tickUntil(TorEngine& engine, const std::function<bool(const Json&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json state = engine.state();
    // The condition is tested before the clock, so even a limit of zero judges one snapshot.
    while (!done(state) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        engine.tick();
        state = engine.state();
    }
    return state;
}

void setEnv(const wchar_t* name, const std::wstring& value) {
    // A null value removes the variable, instead of leaving it set to an empty string.
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

}  // namespace ombrix::test
