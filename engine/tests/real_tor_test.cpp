// The generated torrc against Debian's tor, reached through the tor.exe stand-in of the test
// install: "--verify-config" accepts it, refuses a bad one with Tor's own words, and a bridge
// configuration starts its pluggable transport, also from a program folder with a blank, while
// the quoted program path of earlier versions does not.
#include "common/files.h"
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/tests/engine_test_support.h"
#include "engine/torrc_paths.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/standin_install.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

const std::string kLoopbackBridge =
    "obfs4 127.0.0.1:1 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0";

// A test install whose Tor\tor.exe is the stand-in, with the packaged GeoIP files and a
// PluggableTransports folder; the engine's data folder lies inside it.
struct RealTorInstall {
    explicit RealTorInstall(const std::string& name) : install(test::makeStandInInstall(name)) {
        for (const wchar_t* file : {L"geoip", L"geoip6"})
            fs::copy_file(fs::path(L"Z:\\usr\\share\\tor") / file, install.folder / L"Tor" / file);
        test::writeBytes(install.folder / L"Tor" / L"PluggableTransports" / L"obfs4proxy.exe", "stand-in");
        test::setEnv(L"OMBRIX_DATA_DIR", (install.folder / L"data").native());
        impl = std::make_unique<TorEngine::Impl>(install.folder.native());
        impl->state["settings"]["socksPort"] = test::unusedLoopbackPort();
        impl->state["settings"]["controlPort"] = test::unusedLoopbackPort();
    }
    Json settings() const { return impl->state["settings"]; }
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(impl->dataFolder))
            if (entry.path().filename().string().rfind("torrc.candidate", 0) == 0) found.push_back(entry.path());
        return found;
    }
    test::StandInInstall install;
    std::unique_ptr<TorEngine::Impl> impl;
};

TEST(RealTorVerifyConfig, AcceptsGeneratedConfigurations) {
    RealTorInstall tor("verify-good");
    Json route = tor.impl->state["route"];
    const Json noBridges = tor.impl->state["bridges"];
    const std::string plain = tor.impl->prepareTorrc(tor.settings(), route, noBridges);
    EXPECT_NE(plain.find("\nGeoIPFile "), std::string::npos);

    route["entry"] = {"de", "nl"};
    route["exit"] = {"se"};
    const std::string withRoute = tor.impl->prepareTorrc(tor.settings(), route, noBridges);
    EXPECT_NE(withRoute.find("\nEntryNodes {DE},{NL}\nExitNodes {SE}\nStrictNodes 1\n"), std::string::npos);

    route["entry"] = Json::array();  // Tor takes no entry countries together with bridges
    const Json bridges = {{"enabled", true}, {"type", "obfs4"}, {"lines", "Bridge " + kLoopbackBridge}};
    const std::string withBridges = tor.impl->prepareTorrc(tor.settings(), route, bridges);
    EXPECT_NE(withBridges.find("\nClientTransportPlugin obfs4 exec "), std::string::npos);
    EXPECT_TRUE(tor.leftovers().empty());
}

TEST(RealTorVerifyConfig, RefusesABadBridgeWithTorsMessage) {
    RealTorInstall tor("verify-bad");
    const Json bridges = {{"enabled", true},
                          {"type", "obfs4"},
                          {"lines", "obfs4 192.0.2.1:99999 0123456789ABCDEF0123456789ABCDEF01234567 cert=x iat-mode=0"}};
    try {
        tor.impl->prepareTorrc(tor.settings(), tor.impl->state["route"], bridges);
        FAIL() << "tor accepted the configuration";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("[warn] Failed to parse/validate config: Bridge line did not parse."), std::string::npos)
            << message;
        EXPECT_EQ(message, trim(message));
    }
    EXPECT_TRUE(tor.leftovers().empty());
    EXPECT_FALSE(fs::exists(tor.impl->torrcPath));
}

Json loopbackBridges() { return {{"enabled", true}, {"type", "obfs4"}, {"lines", kLoopbackBridge}}; }

// The text with its transport line replaced.
std::string withTransportLine(std::string text, const std::string& line) {
    const size_t start = text.find("\nClientTransportPlugin ");
    if (start == std::string::npos) throw std::runtime_error("no transport line in the torrc");
    const size_t end = text.find('\n', start + 1);
    return text.replace(start + 1, end - start - 1, line);
}

// Starts Tor as the engine does (working folder: the program folder) on the torrc text and
// returns its output once it has connected to the transport, the transport has died, or a minute
// has passed.
std::string runUntilTransportSettles(RealTorInstall& tor, const std::string& text) {
    writeFileAtomic(tor.impl->torrcPath, text);
    ManagedProcess process;
    process.launch(tor.impl->torPathFromSettings(tor.settings()).native(), {L"-f", tor.impl->torrcPath.native()},
                   tor.impl->torWorkingFolder());
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && process.isRunning() &&
           output.find("(conn_done_pt)") == std::string::npos && output.find("Managed proxy") == std::string::npos) {
        output += process.readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    output += process.readAvailable();
    process.close();
    return output;
}

void expectTransportStarted(const std::string& output) {
    EXPECT_NE(output.find("Bootstrapped 1% (conn_pt): Connecting to pluggable transport"), std::string::npos) << output;
    EXPECT_NE(output.find("Bootstrapped 2% (conn_done_pt): Connected to pluggable transport"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Managed proxy"), std::string::npos) << "the transport died: " << output;
}

TEST(RealTorTransport, BridgeConfigurationStartsTheTransport) {
    RealTorInstall tor("transport-plain");
    const std::string text = tor.impl->prepareTorrc(tor.settings(), tor.impl->state["route"], loopbackBridges());
    expectTransportStarted(runUntilTransportSettles(tor, text));
}

// Tor splits the transport line at blanks and keeps quotes, so a program folder with a blank
// (C:\Program Files\...) needs the word relative to Tor's working folder. Here the transport is
// Debian's obfs4proxy itself, so Linux tor gets that word as written (separators aside) and has
// to find the program from its working folder, as tor.exe does.
TEST(RealTorTransport, ProgramFolderWithABlankStartsTheTransport) {
    RealTorInstall tor("program folder");
    const fs::path program = tor.install.folder / L"Tor" / L"PluggableTransports" / L"obfs4proxy.exe";
    fs::remove(program);
    fs::copy_file(L"Z:\\usr\\bin\\obfs4proxy", program);
    const std::string text = tor.impl->prepareTorrc(tor.settings(), tor.impl->state["route"], loopbackBridges());
    EXPECT_NE(text.find("\nClientTransportPlugin obfs4 exec .\\Tor\\PluggableTransports\\obfs4proxy.exe\n"),
              std::string::npos)
        << text;

    expectTransportStarted(runUntilTransportSettles(tor, text));
    const std::string asRun = test::readBytes(tor.impl->torrcPath.native() + L".bridge");
    EXPECT_NE(asRun.find("\nClientTransportPlugin obfs4 exec ./Tor/PluggableTransports/obfs4proxy.exe\n"),
              std::string::npos)
        << asRun;
}

// The quoted path earlier versions wrote: Tor takes the quotes as part of the program name, so the
// transport never starts, with or without a blank in the path.
TEST(RealTorTransport, QuotedProgramPathNeverStarts) {
    for (const char* name : {"quoted-plain", "quoted program folder"}) {
        SCOPED_TRACE(name);
        RealTorInstall tor(name);
        const fs::path program = tor.install.folder / L"Tor" / L"PluggableTransports" / L"obfs4proxy.exe";
        const std::string text = withTransportLine(
            tor.impl->prepareTorrc(tor.settings(), tor.impl->state["route"], loopbackBridges()),
            "ClientTransportPlugin obfs4 exec " + torrcQuotedPath(program));
        const std::string output = runUntilTransportSettles(tor, text);
        EXPECT_NE(output.find("Managed proxy"), std::string::npos) << output;
        EXPECT_EQ(output.find("(conn_pt)"), std::string::npos) << "the transport started: " << output;
    }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A control port that answers for another Tor (here the offline fixture's, with its cookie in
// our cookie file): the connection is refused and retried every second, a warning comes once
// 10 s have passed since the launch (then at most every 15 s), and lastError after 30 s.
TEST(ControlOfAnotherTor, IsRefusedRetriedWarnedAndReported) {
    using namespace std::chrono_literals;
    test::EngineFolders folders("other-tor");
    TorEngine::Impl impl(folders.app.native());
    impl.state["controlPort"] = test::offlineTorControlPort();
    fs::copy_file(test::offlineTorDir() / L"data" / L"control_auth_cookie", impl.cookiePath);
    impl.torProcess.launch(folders.torExe().native(), {L"hang"}, folders.app);
    impl.state["running"] = true;
    const std::string refused = "Waiting for Tor control: Control connection belongs to a different Tor process";
    auto warnings = [&] {
        int count = 0;
        for (const Json& entry : impl.state["logs"]) count += entry["level"] == "warn" && entry["message"] == refused;
        return count;
    };

    impl.startedAt = TorEngine::Impl::Clock::now() - 9s;
    impl.tick();
    EXPECT_FALSE(impl.control.isConnected());
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(impl.state["status"], "Starting");
    EXPECT_EQ(impl.state["operation"], "Waiting for Tor control");

    impl.startedAt -= 2s;  // 11 s after the launch
    impl.tick();           // within a second of the last attempt: nothing tried
    EXPECT_EQ(warnings(), 0);
    impl.lastControlAttempt -= 1s;
    impl.tick();
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(impl.state["lastError"], "");

    impl.startedAt -= 20s;  // 31 s after the launch
    impl.lastControlAttempt -= 1s;
    impl.tick();
    EXPECT_EQ(warnings(), 1) << "warned again within 15 s";
    EXPECT_EQ(impl.state["lastError"], "Tor control is not ready. Check the live log.");
    EXPECT_TRUE(impl.lastErrorTransient);

    impl.lastControlWarning -= 16s;
    impl.lastControlAttempt -= 1s;
    impl.tick();
    EXPECT_EQ(warnings(), 2);
    EXPECT_FALSE(impl.control.isConnected());
    impl.stop();
}

}  // namespace
}  // namespace ombrix
