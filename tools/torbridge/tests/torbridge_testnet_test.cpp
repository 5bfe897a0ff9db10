// The stand-ins on the private Tor network (fixture "testnet"): a client started through the tor
// stand-in joins the network, and the curl stand-in reaches the test services through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/files.h"
#include "common/json.h"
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
using Clock = std::chrono::steady_clock;

constexpr int kControlTimeoutMs = 15000;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// testnet.env of the running network: KEY=VALUE lines; the exits' addresses from its RELAY lines.
struct Testnet {
    fs::path dir;
    std::map<std::string, std::string> values;
    std::set<std::string> exitAddresses;
};

// Reads the network's description. A missing file gives empty values rather than an error, so the
// caller has to check that what it needs is there.
Testnet readTestnet() {
    Testnet net;
    net.dir = fs::u8path(readEnv("OMBRIX_TESTNET"));
    std::ifstream in(net.dir / "testnet.env");
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so a value may contain more of them, as a URL with a
        // query does. Lines without one are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key != "RELAY") net.values[key] = value;
        // RELAY comes once per relay and would overwrite itself in the map, so it is handled
        // apart. The spaces around role=exit keep longer words from matching, and also mean that
        // the field must not be the last on its line.
        if (key == "RELAY" && value.find(" role=exit ") != std::string::npos) {
            auto at = value.find("address=") + 8;
            net.exitAddresses.insert(value.substr(at, value.find(' ', at) - at));
        }
    }
    return net;
}

// The torrc lines the engine writes for a default route, with its Windows paths.
std::string engineTorrc(const fs::path& data, const fs::path& install, int socks, int control) {
    // IsolateSOCKSAuth keeps streams with different SOCKS logins on separate circuits, which the
    // download with its own proxy user further down depends on. The GeoIP files come from the
    // installation, everything tor writes goes under the data folder.
    return "# Managed by Ombrix. Persistent settings are in settings.json.\n"
           "DataDirectory " + torrcQuotedPath(data / "tor-data") + "\n"
           "SocksPort 127.0.0.1:" + std::to_string(socks) + " IsolateSOCKSAuth\n"
           "ControlPort 127.0.0.1:" + std::to_string(control) + "\n"
           "CookieAuthentication 1\n"
           "CookieAuthFile " + torrcQuotedPath(data / "tor-data" / "control_auth_cookie") + "\n"
           "ClientOnly 1\nAvoidDiskWrites 1\nSafeSocks 1\nLog notice stdout\n__LeaveStreamsUnattached 0\n"
           "GeoIPFile " + torrcQuotedPath(install / "Tor" / "geoip") + "\n"
           "GeoIPv6File " + torrcQuotedPath(install / "Tor" / "geoip6") + "\n"
           "StrictNodes 0\nUseBridges 0\n";
}

TEST(StandInOnTestnet, ClientJoinsTheNetworkAndCurlFetchesThroughIt) {
    Testnet net = readTestnet();
    // Looking up a missing key yields an empty string, so this catches both a missing file and a
    // file without the entry.
    ASSERT_FALSE(net.values["EXIT_CHECK_URL"].empty()) << "no testnet.env in " << pathToUtf8(net.dir);
    ASSERT_FALSE(readEnv("OMBRIX_TESTNET_TORRC").empty());
    ASSERT_FALSE(readEnv("OMBRIX_TEST_CA_BUNDLE").empty());
    fs::path install = net.dir / "install";
    fs::path data = testTmpDir() / "data";
    // The data folder as Linux sees it, used at the end to find this test's tor. The installation
    // folder belongs to the network and not to this test alone, so it would be a poorer mark.
    std::string dataUnix = readEnv("OMBRIX_TEST_TMP_UNIX") + "/data";
    fs::create_directories(data);
    int socks = unusedLoopbackPort(), control = unusedLoopbackPort();
    // Neither port is held after it was picked, so the second call could return the first one
    // again.
    ASSERT_NE(socks, control);
    fs::path torrc = data / "torrc";
    writeFileAtomic(torrc, engineTorrc(data, install, socks, control));

    // Checked first, so that a mistake in the torrc shows up with tor's own message and not as a
    // login that times out.
    RunResult verify = runToEnd(install / "Tor" / "tor.exe", {L"--verify-config", L"-f", torrc.wstring()});
    ASSERT_EQ(verify.code, 0u) << verify.output;

    // Both waits below count from here: login has to succeed within 60 seconds of the start and
    // bootstrap within 120, time spent on login included.
    auto start = Clock::now();
    ChildProcess tor(install / "Tor" / "tor.exe", {L"-f", torrc.wstring()}, install);
    std::string output;

    // SAFECOOKIE login on the proxied port as soon as tor has written its cookie.
    // A failed attempt has closed the connection, so the next one starts afresh.
    ControlClient ctl;
    // Until tor is ready, either the connection is refused or the cookie cannot be used yet, and
    // both arrive as exceptions. If tor ends early the loop stops at once, and the output gathered
    // so far goes into the failure message.
    while (!ctl.isConnected() && secondsSince(start) < 60 && tor.running()) {
        output += tor.readAvailable();
        try {
            ctl.connect(control, kControlTimeoutMs);
            ctl.authenticateSafeCookie((data / "tor-data" / "control_auth_cookie").wstring());
        } catch (const std::exception&) {
            std::this_thread::sleep_for(250ms);
        }
    }
    ASSERT_TRUE(ctl.isConnected()) << output;
    std::string pidReply = ctl.sendCommand("GETINFO process/pid", kControlTimeoutMs);
    // The id must be that of the Windows process started above, not that of the Linux tor behind
    // it.
    EXPECT_EQ(getinfoValue(pidReply, "process/pid"), std::to_string(tor.pid())) << pidReply;

    std::string phase;
    // Asks tor itself instead of searching its log. The space after 100 ends the number, and the
    // pause is skipped once the goal is reached.
    while (secondsSince(start) < 120 && phase.find("PROGRESS=100 ") == std::string::npos) {
        output += tor.readAvailable();
        phase = ctl.sendCommand("GETINFO status/bootstrap-phase", kControlTimeoutMs);
        if (phase.find("PROGRESS=100 ") == std::string::npos) std::this_thread::sleep_for(250ms);
    }
    ASSERT_NE(phase.find("PROGRESS=100 "), std::string::npos) << phase << output;
    std::printf("stand-in tor bootstrapped on the private network in %.1f s\n", secondsSince(start));

    // The exit check exactly as the engine runs it.
    std::wstring proxy = L"socks5h://127.0.0.1:" + std::to_wstring(socks);
    auto checkStart = Clock::now();
    // With socks5h the host name is resolved by tor and not on this machine, so the test also
    // covers name resolution through the network. The =https forms allow no other protocol, not
    // even after a redirect.
    RunResult check = runToEnd(install / "curl.exe",
                               {L"--disable", L"--silent", L"--show-error", L"--fail", L"--proto", L"=https",
                                L"--proto-redir", L"=https", L"--connect-timeout", L"10", L"--max-time", L"30",
                                L"--proxy", proxy, L"--noproxy", L"", L"--url", fromUtf8(net.values["EXIT_CHECK_URL"])});
    ASSERT_EQ(check.code, 0u) << check.output;
    Json answer = Json::parse(check.output);
    EXPECT_EQ(answer.at("IsTor"), true) << check.output;
    // The address the service saw must belong to one of the network's exits, which shows that the
    // request really left through Tor and did not go there directly.
    EXPECT_TRUE(net.exitAddresses.count(answer.at("IP").get<std::string>())) << check.output;
    std::printf("exit check through the stand-ins in %.1f s: %s\n", secondsSince(checkStart), check.output.c_str());

    // The route measurement's download, on a SOCKS user of its own.
    RunResult down = runToEnd(install / "curl.exe",
                              {L"--disable", L"--silent", L"--show-error", L"--fail", L"--proto", L"=https",
                               L"--proto-redir", L"=https", L"--connect-timeout", L"15", L"--max-time", L"45",
                               L"--proxy", proxy, L"--noproxy", L"", L"--proxy-user", L"ombrix-measure-test:probing",
                               L"--output", L"NUL", L"--write-out", L"%{json}", L"--url",
                               fromUtf8(net.values["SPEED_TEST_URL"])});
    ASSERT_EQ(down.code, 0u) << down.output;
    Json report = Json::parse(down.output);
    // Exactly 1 MiB, 1024 times 1024 bytes; a download that was cut short fails here.
    EXPECT_EQ(report.at("size_download").get<double>(), 1048576.0) << down.output;
    // curl reports bytes per second, so 2097152 is printed as 2048 KiB/s. The speed is only shown,
    // not tested, as it depends on the machine.
    std::printf("1 MiB through the stand-ins at %.0f KiB/s\n", report.at("speed_download").get<double>() / 1024);

    ctl.close();
    tor.closeJob();
    // The tor started here names its data folder in its command line through the torrc, so an
    // empty search means that it has ended.
    EXPECT_TRUE(waitUntilNoLinuxProcessWith(dataUnix, 5s).has_value()) << "the Linux tor outlived its job";
}

}  // namespace
}  // namespace ombrix::test
