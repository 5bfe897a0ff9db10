// The stand-ins, started the way the engine starts tor.exe and curl.exe, with no traffic beyond loopback.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "engine/torrc_paths.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/child_process.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "tools/torbridge/tests/standin_install.h"
#include "torctl/control_client.h"
#include "torctl/reply_text.h"
#include "torctl/tests/scripted_peer.h"

namespace ombrix::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kControlTimeoutMs = 15000;

// A torrc with Windows paths the way the engine writes one, for a tor that stays offline.
std::string offlineTorrc(const fs::path& data, int controlPort, const std::string& extra = "") {
    // The four backslashes here become two in the torrc, which tor reads as one inside a quoted
    // value. DisableNetwork keeps tor off the network while its control port still opens. The
    // extra lines go last and must end with a line break of their own.
    return "# written by the test\n"
           "DataDirectory " + torrcQuotedPath(data) + "\n"
           "SocksPort 0\n"
           "ControlPort 127.0.0.1:" + std::to_string(controlPort) + "\n"
           "CookieAuthentication 1\n"
           "CookieAuthFile " + torrcQuotedPath(data / "control_auth_cookie") + "\n"
           "DisableNetwork 1\n"
           "Log notice stdout\n"
           "GeoIPFile \"Z:\\\\usr\\\\share\\\\tor\\\\geoip\"\n"
           "GeoIPv6File \"Z:\\\\usr\\\\share\\\\tor\\\\geoip6\"\n" + extra;
}

// A torrc whose only bridge is an obfs4 transport towards a closed loopback port: tor starts the
// transport program and connects to it, and no traffic leaves the machine.
std::string loopbackBridgeTorrc(const fs::path& data, const std::string& programWord) {
    // The program word goes in exactly as given, since its quoting is one of the things under
    // test. There is no control port here, so progress can only be seen in the log on stdout.
    return "DataDirectory " + torrcQuotedPath(data) + "\n"
           "SocksPort 127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "\n"
           "Log notice stdout\n"
           "GeoIPFile \"Z:\\\\usr\\\\share\\\\tor\\\\geoip\"\n"
           "GeoIPv6File \"Z:\\\\usr\\\\share\\\\tor\\\\geoip6\"\n"
           "UseBridges 1\n"
           "ClientTransportPlugin obfs4 exec " + programWord + "\n"
           "Bridge obfs4 127.0.0.1:1 0123456789ABCDEF0123456789ABCDEF01234567 "
           "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0\n";
}

// Tor's output until it has connected to the transport, or the transport has died.
std::string outputUntilTransportSettles(ChildProcess& tor) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    // Ends at whichever comes first: 45 seconds, the end of the process, a connection to the
    // transport, or a message about the managed proxy. The caller has to look at the text to learn
    // which it was.
    while (std::chrono::steady_clock::now() < deadline && tor.running() &&
           output.find("(conn_done_pt)") == std::string::npos && output.find("Managed proxy") == std::string::npos) {
        output += tor.readAvailable();
        std::this_thread::sleep_for(50ms);
    }
    // One more read picks up what was written after the last round, such as the final words of a
    // tor that has just ended.
    return output + tor.readAvailable();
}

// Gives each test an installation in a folder named after the test. Searching Linux command lines
// for that folder therefore finds this test's processes and not those of tests running beside it.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        install = makeStandInInstall(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Starts tor with an offline torrc and waits until its proxied control port is open.
    std::unique_ptr<ChildProcess> startOfflineTor(int controlPort, std::string& output) {
        fs::path torrc = install.folder / "torrc";
        writeFileAtomic(torrc, offlineTorrc(install.folder / "tor data", controlPort));
        auto tor = std::make_unique<ChildProcess>(install.tor(), std::vector<std::wstring>{L"-f", torrc.wstring()},
                                                  install.folder);
        // EXPECT, because gtest's ASSERT macros need a function that returns void. The test goes
        // on after a failure here, so callers check for themselves what they depend on.
        EXPECT_TRUE(tor->waitForOutput("Opened Control listener", 60s, output)) << output;
        return tor;
    }

    StandInInstall install;
};

TEST_F(StandIn, VersionArrivesThroughThePipe) {
    RunResult run = runToEnd(install.tor(), {L"--version"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_NE(run.output.find("Tor version 0."), std::string::npos) << run.output;
}

TEST_F(StandIn, VerifyConfigKeepsTorsVerdict) {
    struct Case {
        const char* name;
        std::string extra;
        DWORD code;
        const char* text;
    } cases[] = {
        {"good", "", 0, "Configuration was valid"},
        {"unknown option", "NoSuchOption 1\n", 1, "Unknown option 'NoSuchOption'"},
        {"bad port", "SocksPort 127.0.0.1:99999\n", 1, "Failed to parse/validate config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path torrc = install.folder / "torrc.candidate";
        // Each round overwrites the same candidate file, so a copy left by one case would still be
        // seen in the next.
        writeFileAtomic(torrc, offlineTorrc(install.folder / "tor data", unusedLoopbackPort(), c.extra));
        RunResult run = runToEnd(install.tor(), {L"--verify-config", L"-f", torrc.wstring()});
        EXPECT_EQ(run.code, c.code) << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
        // A running tor has such a .bridge file in its command line; after a check that has ended,
        // it must be gone.
        EXPECT_FALSE(fs::exists(install.folder / "torrc.candidate.bridge")) << "the translated copy stays behind";
    }
}

TEST_F(StandIn, PathsOnOtherDrivesGoThroughTheirDosDevice) {
    // Outside the test's temporary folder on purpose, since this needs a path on drive C. The +=
    // appends to the last name without a separator, and the process id keeps parallel runs apart.
    fs::path folder = fs::path(L"C:\\torbridge-test-") += std::to_wstring(GetCurrentProcessId());
    fs::create_directories(folder);
    fs::path torrc = folder / "torrc";
    writeFileAtomic(torrc, offlineTorrc(folder / "data", unusedLoopbackPort()));
    RunResult run = runToEnd(install.tor(), {L"--verify-config", L"-f", torrc.wstring()});
    EXPECT_EQ(run.code, 0u) << run.output;
    std::error_code ignored;
    // The test has to clean up by itself here; the error code overload keeps a failed removal from
    // throwing.
    fs::remove_all(folder, ignored);
}

// A program that started tor.exe knows only the Windows process id, so GETINFO process/pid has to
// answer with that one and not with the id of the Linux tor.
TEST_F(StandIn, ControlPortAnswersWithTheStandInsProcessId) {
    int port = unusedLoopbackPort();
    std::string output;
    auto tor = startOfflineTor(port, output);
    ASSERT_TRUE(tor->running()) << output;

    ControlClient control;
    control.connect(port, kControlTimeoutMs);
    // The cookie lies where offlineTorrc put it, written by the Linux tor and read here through
    // its Windows path.
    control.authenticateSafeCookie((install.folder / "tor data" / "control_auth_cookie").wstring());
    std::string reply = control.sendCommand("GETINFO process/pid", kControlTimeoutMs);
    EXPECT_EQ(getinfoValue(reply, "process/pid"), std::to_string(tor->pid())) << reply;
    std::string version = control.sendCommand("GETINFO version", kControlTimeoutMs);
    EXPECT_NE(version.find("250-version=0."), std::string::npos) << version;

    // Ending the Windows side must take the Linux processes along, within five seconds.
    tor->closeJob();
    auto gone = waitUntilNoLinuxProcessWith(install.unixFolder, 5s);
    ASSERT_TRUE(gone.has_value()) << "Linux processes left after the job was closed";
    std::printf("Linux tor and helper gone %lld ms after the job was closed\n", static_cast<long long>(gone->count()));
}

TEST_F(StandIn, TerminatingTheStandInEndsTheLinuxTor) {
    std::string output;
    auto tor = startOfflineTor(unusedLoopbackPort(), output);
    // Shows that the search does find the running tor by its translated torrc. Without this,
    // finding nothing later would prove little.
    ASSERT_FALSE(linuxProcessesWith(install.unixFolder + "/torrc.bridge").empty());
    tor->terminate();
    auto gone = waitUntilNoLinuxProcessWith(install.unixFolder, 5s);
    ASSERT_TRUE(gone.has_value()) << "Linux processes left after TerminateProcess";
    std::printf("Linux tor and helper gone %lld ms after TerminateProcess\n", static_cast<long long>(gone->count()));
}

// Each case gives the program in another form and tells whether tor should get its transport
// running. A relative path counts from the working folder: started in Tor, the same word would
// lead to Tor\Tor\PluggableTransports, which does not exist. The quoted form is expected to fail
// as well, although the path inside the quotes is right.
TEST_F(StandIn, TransportProgramMeansWhatItWouldOnWindows) {
    // A Windows transport program; the stand-in runs Debian's obfs4proxy for it.
    const fs::path program = install.folder / "Tor" / "PluggableTransports" / "obfs4proxy.exe";
    fs::create_directories(program.parent_path());
    // MZ is how Windows executables begin, but nothing runnable follows, so a transport that
    // starts cannot have come from this file.
    writeFileAtomic(program, "MZ Windows program");
    struct Case {
        const char* name;
        std::string word;
        fs::path workingFolder;
        bool starts;
    } cases[] = {
        {"absolute", pathToUtf8(program), install.folder, true},
        {"relative to the working folder", ".\\Tor\\PluggableTransports\\obfs4proxy.exe", install.folder, true},
        {"relative, other working folder", ".\\Tor\\PluggableTransports\\obfs4proxy.exe", install.folder / "Tor",
         false},
        {"quoted", torrcQuotedPath(program), install.folder, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A torrc and a data directory per case, because tor locks its data directory and keeps
        // state there that could affect the next case.
        fs::path torrc = install.folder / ("torrc." + std::to_string(++n));
        writeFileAtomic(torrc, loopbackBridgeTorrc(install.folder / ("tor data " + std::to_string(n)), c.word));
        ChildProcess tor(install.tor(), {L"-f", torrc.wstring()}, c.workingFolder);
        const std::string output = outputUntilTransportSettles(tor);
        // A start counts only if tor connected to the transport and reported no trouble with it.
        // In the other cases tor must complain and must not even have begun to connect.
        if (c.starts) {
            EXPECT_NE(output.find("(conn_done_pt): Connected to pluggable transport"), std::string::npos) << output;
            EXPECT_EQ(output.find("Managed proxy"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("Managed proxy"), std::string::npos) << output;
            EXPECT_EQ(output.find("(conn_pt)"), std::string::npos) << output;
        }
    }
}

TEST_F(StandIn, TakenControlPortFailsAsTorWould) {
    int port = unusedLoopbackPort();
    // Holds the port for the whole run, so tor's bind has to fail; it is let go only after
    // runToEnd has returned.
    auto holder = std::make_unique<HeldPort>(port);
    fs::path torrc = install.folder / "torrc";
    writeFileAtomic(torrc, offlineTorrc(install.folder / "tor data", port));
    RunResult run = runToEnd(install.tor(), {L"-f", torrc.wstring()});
    holder.reset();
    // Exit code and warning are both checked, since a program that starts tor can see either.
    EXPECT_EQ(run.code, 1u);
    EXPECT_NE(run.output.find("[warn] Could not bind to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << run.output;
}

TEST_F(StandIn, CurlKeepsItsExitCodeAndMessage) {
    // Nothing listens on this port, so the connection is refused and no traffic leaves the
    // machine.
    std::wstring url = L"https://127.0.0.1:" + std::to_wstring(unusedLoopbackPort()) + L"/";
    // --disable keeps a curlrc on the machine from changing the result. --silent alone would hide
    // errors too, so --show-error brings the message back.
    RunResult run = runToEnd(install.curl(), {L"--disable", L"--silent", L"--show-error", L"--fail",
                                              L"--connect-timeout", L"5", L"--url", url});
    // 7 is curl's code for a failed connection; the number has to match in the exit code and in
    // the message.
    EXPECT_EQ(run.code, 7u) << run.output;
    EXPECT_NE(run.output.find("curl: (7)"), std::string::npos) << run.output;
}

// On Linux NUL is an ordinary file name, so without translation curl would create a file called
// NUL instead of dropping the data.
TEST_F(StandIn, CurlWritesNulToTheNullDevice) {
    RunResult run = runToEnd(install.curl(), {L"--disable", L"--silent", L"--show-error", L"--output", L"NUL",
                                              L"--write-out", L"%{size_download}", L"--url",
                                              L"file:///usr/share/tor/geoip6"});
    EXPECT_EQ(run.code, 0u) << run.output;
    // The whole output must equal the size, so file contents or a stray message on stdout would
    // fail the test too. The expected size is read from the same Linux file through drive Z.
    EXPECT_EQ(run.output, std::to_string(fs::file_size(L"Z:\\usr\\share\\tor\\geoip6")));
    EXPECT_FALSE(fs::exists(install.folder / "NUL"));
}

}  // namespace
}  // namespace ombrix::test
