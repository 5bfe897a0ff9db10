/*
 * Runs a TorEngine on the private Tor network that testnet.env describes and lets a test wait for
 * it and check it from outside. The constructor lays out the folders, the ports and settings.json,
 * build() then creates the engine on them, and the destructor shuts it down. Waiting goes through
 * tickUntil, so the engine keeps ticking while a status, a curl run or the relay lists are
 * awaited. SideController has a control connection of its own, so what it reads does not pass
 * through the engine under test.
 */
#include "engine/tests/testnet_engine.h"

#include "common/files.h"
#include "common/text.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"
#include "torctl/reply_text.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <future>
#include <sstream>
#include <set>
#include <thread>

namespace ombrix::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string testnetValue(const std::string& key) {
    const TestnetEnv net = readTestnetEnv();
    const auto found = net.values.find(key);
    return found == net.values.end() ? std::string() : trim(found->second);
}

std::vector<std::string> testnetCountries() {
    // The set drops repeats and sorts: relays in NL, DE and NL give DE, NL.
    std::set<std::string> countries;
    for (const TestnetRelay& relay : testnetRelays()) countries.insert(relay.country);
    return {countries.begin(), countries.end()};
}

std::vector<TestnetRelay> testnetRelays() { return readTestnetEnv().relays; }

TestnetEngine::TestnetEngine(const std::string& name) : install(makeStandInInstall(name)) {
    const fs::path network = fs::u8path(readEnv("OMBRIX_TESTNET"));
    for (const wchar_t* file : {L"geoip", L"geoip6", L"PluggableTransports\\obfs4proxy.exe"}) {
        fs::create_directories((install.folder / L"Tor" / file).parent_path());
        // A file of that name already in the install is replaced; without the option copy_file
        // would fail on it.
        fs::copy_file(network / L"install" / L"Tor" / file, install.folder / L"Tor" / file,
                      fs::copy_options::overwrite_existing);
    }
    data = install.folder / L"data";
    fs::create_directories(data);
    // Set before build() creates the engine. The variable belongs to the whole process, so a
    // TestnetEngine made later points it at its own folder.
    setEnv(L"OMBRIX_DATA_DIR", data.native());
    socksPort = unusedLoopbackPort();
    // Neither port is held between the two calls, so the same number can come back; it is drawn
    // again until the two differ.
    do controlPort = unusedLoopbackPort();
    while (controlPort == socksPort);
    writeFileAtomic(data / L"settings.json",
                    Json{{"settings", {{"socksPort", socksPort}, {"controlPort", controlPort}}}}.dump());
}

TestnetEngine::~TestnetEngine() {
    // There is no engine when the test ended before build(). An exception from shutdown() is
    // swallowed, because one that leaves a destructor ends the whole test program.
    if (!engine) return;
    try {
        engine->shutdown();
    } catch (...) {
    }
}

void TestnetEngine::build() { engine = std::make_unique<TorEngine>(install.folder.native()); }

Json TestnetEngine::tick() {
    engine->tick();
    return engine->state();
}

Json TestnetEngine::tickUntil(const std::function<bool(const Json&)>& done, std::chrono::seconds limit,
                              std::vector<std::string>* seen) {
    // The inner tickUntil hands back a state whether or not the predicate held; met remembers
    // which it was.
    bool met = false;
    const Json state = test::tickUntil(
        *engine,
        [&](const Json& s) {
            // Compared with the last entry only: starting, starting, connected, starting is noted
            // as starting, connected, starting.
            if (seen && (seen->empty() || seen->back() != s["status"])) seen->push_back(s["status"]);
            return met = done(s);
        },
        limit);
    // Does not stop the test: the caller still gets the last state. The replace handler keeps dump
    // from throwing on bytes that are not UTF-8.
    if (!met) ADD_FAILURE() << "timed out; last state:\n" << state.dump(1, ' ', false, Json::error_handler_t::replace);
    return state;
}

Json TestnetEngine::waitStatus(const std::string& status, std::chrono::seconds limit, std::vector<std::string>* seen) {
    return tickUntil([&](const Json& state) { return state["status"] == status; }, limit, seen);
}

std::pair<unsigned long, std::string> TestnetEngine::curlExitCheck(int port) {
    const std::wstring proxy = L"socks5h://127.0.0.1:" + std::to_wstring(port);
    // Blocks without ticking the engine. --disable has to come first for curl to skip its user
    // configuration, socks5h leaves the name lookup to Tor, and --fail turns an HTTP error into an
    // exit code.
    const RunResult run =
        runToEnd(install.curl(), {L"--disable", L"--silent", L"--show-error", L"--fail", L"--connect-timeout", L"10",
                                  L"--max-time", L"30", L"--proxy", proxy, L"--noproxy", L"", L"--url",
                                  fromUtf8(testnetValue("EXIT_CHECK_URL"))});
    return {run.code, run.output};
}

std::string TestnetEngine::exitThroughSocks(int port) {
    // curl runs on a second thread so that this one can go on ticking. Its own limit of 30 s lies
    // below the 60 s here; should the wait still time out, get() blocks until curl ends.
    auto run = std::async(std::launch::async, [&] { return curlExitCheck(port); });
    tickUntil([&](const Json&) { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(60));
    const auto [code, output] = run.get();
    // Failures come back as text, so a test that compares the result with an address shows the
    // reason.
    if (code != 0) return "curl " + std::to_string(code) + ": " + output;
    try {
        return Json::parse(output).value("IP", std::string("no IP in ") + output);
    } catch (const std::exception&) {
        return "not JSON: " + output;
    }
}

void waitForTheWholeNetwork(TestnetEngine& tor) {
    const TestnetEnv net = readTestnetEnv();
    std::set<std::string> guards, exits, all;
    for (const TestnetRelay& r : net.relays) {
        all.insert(r.country);
        if (r.role == "guard") guards.insert(r.country);
        if (r.role == "exit") exits.insert(r.country);
    }
    // Connects at once, so the engine's Tor must already be running.
    SideController side(tor);
    const auto described = [&] {
        for (const TestnetRelay& r : net.relays) {
            const std::string key = "md/id/" + r.fingerprint;
            try {
                // The reply repeats the key, so its length alone proves nothing: with a
                // fingerprint of 40 digits the key has 46 characters, and a reply under 86 counts
                // as no microdescriptor.
                if (side.client.sendCommand("GETINFO " + key, 15000).size() < key.size() + 40) return false;
            } catch (const std::exception&) {
                return false;  // Tor has none yet
            }
        }
        return true;
    };
    for (const auto deadline = Clock::now() + std::chrono::seconds(90); Clock::now() < deadline;) {
        const Json lists = tor.engine->perform("countries.refresh", Json::object())["countries"];
        // The sets are sorted, so the lists must match in order too. A guard in DE, an exit in NL
        // and a third relay in FR need entry DE, middle DE, FR, NL and exit NL.
        if (lists["entry"] == Json(guards) && lists["middle"] == Json(all) && lists["exit"] == Json(exits) &&
            described()) {
            return;
        }
        // Two seconds of ticking between rounds; the 5 s limit is never the normal way out.
        const auto next = Clock::now() + std::chrono::seconds(2);
        tor.tickUntil([&](const Json&) { return Clock::now() >= next; }, std::chrono::seconds(5));
    }
    ADD_FAILURE() << "the private network's relays did not all get their flags and microdescriptors";
}

SideController::SideController(const TestnetEngine& tor) {
    client.connect(tor.controlPort, 2000);
    // Tor writes this cookie when it starts, so the file must exist by now.
    client.authenticateSafeCookie((tor.data / L"tor-data" / L"control_auth_cookie").native());
}

std::string SideController::get(const std::string& key) {
    return getinfoValue(client.sendCommand("GETINFO " + key, 15000), key);
}

bool windowsProcessAlive(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    // An ended process can still be opened while someone holds a handle to it, so the handle is
    // asked: a wait of 0 ms that times out means it still runs.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

void killWindowsProcess(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr) << "no process " << pid;
    TerminateProcess(process, 9);
    // TerminateProcess returns before the process is gone; the wait lets the caller go on with it
    // ended.
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

}  // namespace ombrix::test
