// torrc generation (golden texts), the transport program's torrc form, and the configuration test
// against the scripted tor.exe.
#include "common/text.h"
#include "engine/config_rules.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "engine/torrc_paths.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// The two lines differ in address, fingerprint, cert and iat-mode, so a golden text shows when one
// is lost or parts of them are mixed up.
const std::string kObfs4A =
    "obfs4 192.0.2.10:443 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA iat-mode=0";
const std::string kObfs4B =
    "obfs4 198.51.100.7:9001 89ABCDEF0123456789ABCDEF0123456789ABCDEF "
    "cert=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB iat-mode=1";

// Paths as they stand inside quotes in a torrc, where Tor takes a backslash as an escape: C:\Data
// becomes C:\\Data. Going byte by byte is fine for UTF-8, as no byte of a longer character equals
// a backslash.
std::string doubled(const fs::path& path) {
    std::string out;
    for (char c : pathToUtf8(path)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would be found at each
    // position without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string golden(const char* name, const test::EngineFolders& folders) {
    std::string text = test::readBytes(test::testSourceDir() / L"engine" / L"tests" / L"golden" / name);
    // A checkout may give the golden file CR LF line ends, while the generated text has LF alone.
    replaceAll(text, "\r\n", "\n");
    replaceAll(text, "{DATA}", doubled(folders.data));
    // Two forms of the same folder: {APP_WORD} with single backslashes, for a word outside quotes,
    // and {APP} with doubled ones. The closing brace keeps {APP} from matching inside {APP_WORD}.
    replaceAll(text, "{APP_WORD}", pathToUtf8(folders.app));
    replaceAll(text, "{APP}", doubled(folders.app));
    return text;
}

// open() makes the folders, then an Impl on them, and copies the three parts of its state that
// buildTorrc takes. Tests change the copies and call build(), so impl->state keeps its defaults. A
// test must call open() before it uses settings, route, bridges or transports(). The members are
// destroyed from the last to the first, so the Impl goes before its folders.
class TorrcTest : public ::testing::Test {
protected:
    void open(const std::string& name) {
        folders = std::make_unique<test::EngineFolders>(name);
        impl = std::make_unique<TorEngine::Impl>(folders->app.native());
        settings = impl->state["settings"];
        route = impl->state["route"];
        bridges = impl->state["bridges"];
    }
    fs::path transports() const { return folders->app / L"Tor" / L"PluggableTransports"; }
    std::string build() const { return impl->buildTorrc(settings, route, bridges); }

    std::unique_ptr<test::EngineFolders> folders;
    std::unique_ptr<TorEngine::Impl> impl;
    Json settings, route, bridges;
};

TEST_F(TorrcTest, GoldenDefault) {
    // Not through open(): the two GeoIP files have to be in the program folder before the Impl is
    // created, and open() makes both in one go.
    test::EngineFolders prepared("golden-default");
    test::writeBytes(prepared.app / L"Tor" / L"geoip", "16777216,16777471,AU\n");
    test::writeBytes(prepared.app / L"Tor" / L"geoip6", "");
    impl = std::make_unique<TorEngine::Impl>(prepared.app.native());
    const std::string text = impl->buildTorrc(impl->state["settings"], impl->state["route"], impl->state["bridges"]);
    EXPECT_EQ(text, golden("default.torrc", prepared));
    // Checked apart from the golden text, which had its CR LF pairs turned into LF when it was
    // read.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The last line is ended as well, so text put after it would start a line of its own.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(TorrcTest, GoldenCountryRoute) {
    open("golden-country");
    // Both ports differ from the defaults 9050 and 9051, so the golden text shows that the
    // settings are used. DE stands in entry and exit, and the exit list is not in alphabetical
    // order.
    settings["socksPort"] = 19050;
    settings["controlPort"] = 19051;
    route["entry"] = {"DE"};
    route["exit"] = {"NL", "DE"};
    EXPECT_EQ(build(), golden("country-route.torrc", *folders));
}

TEST_F(TorrcTest, GoldenBridges) {
    open("golden-bridges");
    // The program only has to exist: building the torrc does not start it, but refuses bridges
    // whose transport program is missing.
    test::writeBytes(transports() / L"obfs4proxy.exe", "x");
    // As a user may paste it: an empty line first, an indented line, a CR LF end, the word Bridge
    // before the second line, and empty lines at the end. A CR is accepted here as part of a line
    // end; ControlCharactersNeverReachTheTorrc has one inside a line, which is refused.
    bridges = {{"enabled", true}, {"type", "obfs4"}, {"lines", "\n  " + kObfs4A + "\r\nBridge " + kObfs4B + "\n\n"}};
    EXPECT_EQ(build(), golden("bridges.torrc", *folders));
}

// Tor splits the transport line at blanks and keeps quotes: a program folder with a blank is
// named relative to Tor's working folder, the program folder.
TEST_F(TorrcTest, GoldenBridgesInAFolderWithABlank) {
    // The blanks in this name are the point of the test, as they end up in the path of the program
    // folder.
    open("golden bridges blank");
    test::writeBytes(transports() / L"lyrebird.exe", "x");
    // The chosen type and the word in the bridge line differ here: meek-azure goes with lines that
    // begin with meek_lite. As a type, meek_lite is refused, see BridgeTypeIsAKnownTransport.
    bridges = {{"enabled", true},
               {"type", "meek-azure"},
               {"lines", "meek_lite 192.0.2.18:80 url=https://meek.example.net/ front=cdn.example.com"}};
    EXPECT_EQ(build(), golden("bridges-blank-folder.torrc", *folders));
}

TEST_F(TorrcTest, SocksLineFollowsThePreset) {
    open("socks-line");
    // A route without a preset still opens the SOCKS port. The line breaks around the searched
    // text make it match whole lines.
    route.erase("preset");
    EXPECT_NE(build().find("\nSocksPort 127.0.0.1:9050 IsolateSOCKSAuth\n"), std::string::npos);
    route["preset"] = "advanced";
    // Under the advanced preset SocksPort is 0, which opens no SOCKS port in Tor. ControlPort is
    // searched together with it, so it must be the very next line.
    EXPECT_NE(build().find("\nSocksPort 0\nControlPort 127.0.0.1:9051\n"), std::string::npos);
}

// The steps build on each other: first neither program is there, then obfs4proxy.exe alone, then
// both, and last a folder in the place of lyrebird.exe. webtunnel needs lyrebird.exe; obfs4
// prefers it and otherwise takes obfs4proxy.exe, which is also the one named when both are
// missing.
TEST_F(TorrcTest, TransportProgramChoice) {
    open("transport-choice");
    const fs::path lyrebird = transports() / L"lyrebird.exe";
    const fs::path obfs4proxy = transports() / L"obfs4proxy.exe";
    const std::string lines[] = {"webtunnel 192.0.2.5:443 url=https://example.org/x", kObfs4A};
    // Gives the plugin line or the text of the refusal, so both outcomes can be compared as
    // strings. Were the line absent, substr would throw std::out_of_range, which is no
    // runtime_error, and the test would fail instead of taking it for a refusal.
    auto attempt = [&](const char* type, const std::string& line) {
        bridges = {{"enabled", true}, {"type", type}, {"lines", line}};
        try {
            const std::string text = build();
            const size_t at = text.find("ClientTransportPlugin ");
            return text.substr(at, text.find('\n', at) - at);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    const std::string missing = "Bridge transport executable is missing: ";
    EXPECT_EQ(attempt("webtunnel", lines[0]), missing + pathToUtf8(lyrebird));
    EXPECT_EQ(attempt("obfs4", lines[1]), missing + pathToUtf8(obfs4proxy));
    test::writeBytes(obfs4proxy, "x");
    // obfs4proxy.exe alone does not serve webtunnel.
    EXPECT_EQ(attempt("webtunnel", lines[0]), missing + pathToUtf8(lyrebird));
    EXPECT_EQ(attempt("obfs4", lines[1]), "ClientTransportPlugin obfs4 exec " + pathToUtf8(obfs4proxy));
    test::writeBytes(lyrebird, "x");
    // With both programs there, obfs4 changes over to lyrebird.exe.
    EXPECT_EQ(attempt("obfs4", lines[1]), "ClientTransportPlugin obfs4 exec " + pathToUtf8(lyrebird));
    EXPECT_EQ(attempt("webtunnel", lines[0]), "ClientTransportPlugin webtunnel exec " + pathToUtf8(lyrebird));
    // The file has to go first, since a folder cannot be created under its name.
    fs::remove(lyrebird);
    fs::create_directories(lyrebird);  // a folder is no program
    EXPECT_EQ(attempt("webtunnel", lines[0]), missing + pathToUtf8(lyrebird));

    // With bridges off, blank lines are no error and no transport program is looked for in the
    // text.
    bridges = {{"enabled", false}, {"type", "obfs4"}, {"lines", " \n "}};
    const std::string text = build();
    EXPECT_NE(text.find("\nUseBridges 0\n"), std::string::npos);
    // The blank after the word matters: UseBridges 0 holds "Bridges " but not "Bridge ".
    EXPECT_EQ(text.find("Bridge "), std::string::npos);
    EXPECT_EQ(text.find("ClientTransportPlugin"), std::string::npos);
}

// The transports beside a tor.exe that the user picked: outside the working folder, so a blank
// in its path needs the short form.
TEST_F(TorrcTest, TransportOutsideTheWorkingFolder) {
    open("transport-outside");
    const fs::path otherTor = folders->root / L"Other Tor" / L"tor.exe";
    fs::create_directories(otherTor.parent_path());
    // torPath has to name a program that exists. The app's own transport folder gets no
    // lyrebird.exe in this test, so one that is found comes from beside the picked tor.exe.
    fs::copy_file(test::fakeTorProgram(), otherTor);
    test::writeBytes(otherTor.parent_path() / L"PluggableTransports" / L"lyrebird.exe", "x");
    settings["torPath"] = pathToUtf8(otherTor);
    bridges = {{"enabled", true}, {"type", "obfs4"}, {"lines", kObfs4A}};
    const std::string text = build();
    const size_t at = text.find("ClientTransportPlugin obfs4 exec ");
    ASSERT_NE(at, std::string::npos);
    // 33 is the length of "ClientTransportPlugin obfs4 exec ", so the word runs from there to the
    // end of the line.
    const std::string word = text.substr(at + 33, text.find('\n', at) - at - 33);
    EXPECT_TRUE(isPlainTorrcWord(word)) << word;
    // The short form is spelled unlike the long path, so the two are compared as files and not as
    // text.
    EXPECT_TRUE(fs::equivalent(fs::path(utf8ToWide(word)), otherTor.parent_path() / L"PluggableTransports" / L"lyrebird.exe"))
        << word;
}

// How the path of a program becomes one word that Tor does not split. A path that is plain stays
// absolute, with slashes and "." parts tidied; one with a blank, a '#' or a letter beyond ASCII is
// named from the working folder when it lies inside it. Outside, it needs the short form, which a
// file that does not exist cannot have, hence the throw.
TEST(TorrcProgramWord, Forms) {
    const fs::path work = L"C:\\Program Files\\Ombrix";
    EXPECT_EQ(torrcProgramWord(L"C:\\Ombrix\\Tor\\PluggableTransports\\lyrebird.exe", work),
              "C:\\Ombrix\\Tor\\PluggableTransports\\lyrebird.exe");
    EXPECT_EQ(torrcProgramWord(L"C:/Ombrix/Tor/./PluggableTransports/lyrebird.exe", work),
              "C:\\Ombrix\\Tor\\PluggableTransports\\lyrebird.exe");
    EXPECT_EQ(torrcProgramWord(L"C:\\Program Files\\Ombrix\\Tor\\PluggableTransports\\lyrebird.exe", work),
              ".\\Tor\\PluggableTransports\\lyrebird.exe");
    // Folders are matched without regard to case, as Windows does; the part that remains keeps its
    // own spelling.
    EXPECT_EQ(torrcProgramWord(L"c:\\program files\\OMBRIX\\Tor\\PluggableTransports\\lyrebird.exe", work),
              ".\\Tor\\PluggableTransports\\lyrebird.exe");
    // The working folder may end in a backslash, and the result is the same.
    EXPECT_EQ(torrcProgramWord(L"C:\\Users\\J\u00f6rg\\Ombrix\\Tor\\x.exe", L"C:\\Users\\J\u00f6rg\\Ombrix\\"),
              ".\\Tor\\x.exe");
    EXPECT_EQ(torrcProgramWord(L"C:\\Tools#1\\Ombrix\\Tor\\x.exe", L"C:\\Tools#1\\Ombrix"), ".\\Tor\\x.exe");

    // Empty means not inside: the working folder itself does not count, Ombrix2 merely begins with
    // the same letters, and ".." is resolved before the comparison, which leads out of the folder.
    EXPECT_EQ(relativeInside(L"C:\\Program Files\\Ombrix", work), L"");
    EXPECT_EQ(relativeInside(L"C:\\Program Files\\Ombrix2\\x.exe", work), L"");
    EXPECT_EQ(relativeInside(L"C:\\Program Files\\Ombrix\\..\\Other\\x.exe", work), L"");
    EXPECT_THROW(torrcProgramWord(L"C:\\No Such Folder\\x.exe", work), std::runtime_error);

    // An empty word is not plain either. The last entry is an accented letter as its two UTF-8
    // bytes.
    for (const char* bad : {"", "a b", "a\tb", "a#b", "a\"b", "caf\xc3\xa9"}) EXPECT_FALSE(isPlainTorrcWord(bad)) << bad;
    EXPECT_TRUE(isPlainTorrcWord(".\\Tor\\PluggableTransports\\lyrebird.exe"));
}

// Whatever a value holds, no line break or control character becomes torrc text.
TEST_F(TorrcTest, ControlCharactersNeverReachTheTorrc) {
    open("control-characters");
    // With the transport program in place, the bridge cases cannot be refused for its absence.
    test::writeBytes(transports() / L"lyrebird.exe", "x");
    struct Case {
        const char* name;
        std::function<void(Json& s, Json& r, Json& b)> change;
        // Holds for the cases that name no message of their own; a port given as text is refused
        // for its type, with another message.
        const char* error = "Control characters are not allowed";
    };
    // Each value tries to add a line or to end the text early. The first country would close its
    // brace and begin a second ExitNodes line. The NUL is appended as a string of length 1,
    // because a literal would end before it.
    const Case cases[] = {
        {"country code", [](Json&, Json& r, Json&) { r["exit"] = {"DE}\nExitNodes {RU"}; }},
        {"country code CR", [](Json&, Json& r, Json&) { r["entry"] = {"D\rE"}; }},
        {"port text", [](Json& s, Json&, Json&) { s["socksPort"] = "9050\nSocksPort 0.0.0.0:9050"; }, "Ports must be numbers"},
        {"bridge CR", [](Json&, Json&, Json& b) { b = {{"enabled", true}, {"type", "obfs4"}, {"lines", kObfs4A + "\rUseBridges 0"}}; }},
        {"bridge NUL", [](Json&, Json&, Json& b) { b = {{"enabled", true}, {"type", "obfs4"}, {"lines", kObfs4A + std::string(1, '\0')}}; }},
    };
    for (const auto& c : cases) {
        // Fresh copies, so that one case's change does not carry over into the next.
        Json s = settings, r = route, b = bridges;
        c.change(s, r, b);
        try {
            const std::string text = impl->buildTorrc(s, r, b);
            ADD_FAILURE() << c.name << " reached the torrc:\n" << text;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
}

// The transport type is a word of the plugin line: anything but a known transport could name
// another program for Tor to run ('#' ends the line early) or start a new line.
TEST_F(TorrcTest, BridgeTypeIsAKnownTransport) {
    open("bridge-type");
    // Present, so that the refusal can come from the type alone.
    test::writeBytes(transports() / L"lyrebird.exe", "x");
    // The last two hold no special character: they are refused because the type must be one of a
    // fixed set, and being harmless as a word is not enough.
    for (const char* type : {"obfs4 exec C:\\Windows\\System32\\calc.exe #", "obfs4\nSocksPort 0.0.0.0:9050", "vanilla",
                             "meek_lite"}) {
        SCOPED_TRACE(type);
        const Json b = {{"enabled", true}, {"type", type}, {"lines", kObfs4A}};
        try {
            const std::string text = impl->buildTorrc(settings, route, b);
            ADD_FAILURE() << "reached the torrc:\n" << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported bridge transport");
        }
    }
}

// The configuration test with the scripted tor.exe: arguments, candidate file and failures.
class PrepareTorrcTest : public TorrcTest {
protected:
    // The running test's name becomes the name of its folders, so the tests of this fixture do not
    // share any.
    void SetUp() override { open(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    // The variable belongs to the whole process; left set, it would script the tor.exe of later
    // tests.
    void TearDown() override { test::setEnv(L"OMBRIX_FAKE_TOR", L""); }
    fs::path candidate() const { return folders->data / L"torrc.candidate"; }
};

TEST_F(PrepareTorrcTest, AcceptedConfiguration) {
    const fs::path seen = folders->root / L"seen.torrc";
    const fs::path arguments = folders->root / L"arguments.txt";
    test::setEnv(L"OMBRIX_FAKE_TOR", L"savecfg " + seen.native() + L"|saveargs " + arguments.native() +
                                         L"|print [notice] Configuration was valid|exit 0");
    // Lower case and a repeat: nl, de, NL must come out as {NL},{DE}, in capitals, with the first
    // place of each kept.
    route["exit"] = {"nl", "de", "NL"};
    // Compared after the call, since the tidying of the countries must happen on a copy.
    const Json callersRoute = route;
    const std::string text = impl->prepareTorrc(settings, route, bridges);
    EXPECT_EQ(route, callersRoute) << "the caller's route is not changed";
    EXPECT_NE(text.find("\nExitNodes {NL},{DE}\n"), std::string::npos);
    EXPECT_EQ(test::readBytes(seen), text) << "Tor tested exactly this text";
    EXPECT_EQ(test::readBytes(arguments), "--verify-config\n-f\n" + pathToUtf8(candidate()) + "\n");
    // The candidate exists for the test run alone; the accepted text is returned, and torrc itself
    // stays unwritten.
    EXPECT_FALSE(fs::exists(candidate()));
    EXPECT_FALSE(fs::exists(impl->torrcPath)) << "the caller writes torrc";
}

TEST_F(PrepareTorrcTest, RejectedConfigurationGivesTorsText) {
    // Exit code 1 is the refusal, and the printed lines become its text. The blanks after the
    // second line are missing from the expected message, so the end of the output is trimmed.
    test::setEnv(L"OMBRIX_FAKE_TOR",
                 L"print Dec 16 13:33:44.184 [warn] Failed to parse/validate config: Unknown option 'Bogus'.|"
                 L"print Dec 16 13:33:44.184 [err] Reading config failed--see warnings above.  |exit 1");
    try {
        impl->prepareTorrc(settings, route, bridges);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Dec 16 13:33:44.184 [warn] Failed to parse/validate config: Unknown option 'Bogus'.\n"
                  "Dec 16 13:33:44.184 [err] Reading config failed--see warnings above.");
    }
    // The candidate is removed after a refusal as well.
    EXPECT_FALSE(fs::exists(candidate()));
}

TEST_F(PrepareTorrcTest, HangingTorTimesOut) {
    test::setEnv(L"OMBRIX_FAKE_TOR", L"hang");
    const auto started = std::chrono::steady_clock::now();
    try {
        impl->prepareTorrc(settings, route, bridges);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tor configuration validation timed out");
    }
    // A lower bound: a slow start of Tor must not be cut off before 15 s. This makes the test
    // itself take that long.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(fs::exists(candidate()));
}

TEST_F(PrepareTorrcTest, OwnChecksComeFirstAndWriteNothing) {
    const fs::path ran = folders->root / L"ran.txt";
    // The script would leave ran.txt behind, so the file's absence after each case proves that
    // tor.exe was not started.
    test::setEnv(L"OMBRIX_FAKE_TOR", L"pidfile " + ran.native() + L"|exit 0");
    struct Case {
        const char* name;
        std::function<void(Json& s, Json& r, Json& b)> change;
        const char* message;
    };
    // One case for each kind of check: settings, bridges, route, and the transport program, which
    // is looked for while the text is built. The last has no fixed message, as its text ends in a
    // path that depends on the test's folder.
    const Case cases[] = {
        {"settings", [](Json& s, Json&, Json&) { s["theme"] = "blue"; }, "Unknown theme"},
        {"bridges", [](Json&, Json&, Json& b) { b["enabled"] = true; }, "Paste at least one bridge line before enabling bridges"},
        {"route", [](Json&, Json& r, Json&) { r["exit"] = {"N1"}; }, "Countries must be two-letter codes"},
        {"transport", [](Json&, Json&, Json& b) { b = {{"enabled", true}, {"type", "snowflake"}, {"lines", "snowflake 192.0.2.3:80 FP"}}; },
         nullptr},
    };
    for (const auto& c : cases) {
        Json s = settings, r = route, b = bridges;
        c.change(s, r, b);
        try {
            impl->prepareTorrc(s, r, b);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::runtime_error& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.name;
            } else {
                // rfind from position 0 matches at the beginning alone, so the path behind the
                // prefix is left open.
                EXPECT_EQ(std::string(e.what()).rfind("Bridge transport executable is missing: ", 0), 0u) << e.what();
            }
        }
        // Checked inside the loop, so a file left behind is reported with the case that wrote it.
        EXPECT_FALSE(fs::exists(candidate())) << c.name;
        EXPECT_FALSE(fs::exists(ran)) << c.name << ": tor.exe was not started";
    }
}

}  // namespace
}  // namespace ombrix
