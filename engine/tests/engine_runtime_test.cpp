// The runtime's logic without a Tor: circuit lines and events, Tor's output lines, the status
// table, the restart plan and the port probe.
#include "common/text.h"
#include "engine/engine_impl.h"
#include "engine/engine_records.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/error_text.h"
#include "torctl/tests/scripted_peer.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace ombrix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fingerprints are 40 hexadecimal digits. Repeating one digit keeps the relays easy to tell apart
// in failure messages.
const std::string kFpA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kFpB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
const std::string kFpC = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";

// Every test gets an engine of its own in a folder named after it, and works on its fields
// directly. The folders are declared first, so they outlive the engine.
class RuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        folders = std::make_unique<test::EngineFolders>(testing::UnitTest::GetInstance()->current_test_info()->name());
        impl = std::make_unique<TorEngine::Impl>(folders->app.native());
    }
    // Returns the messages of exactly this level in log order, so a test can compare the whole
    // list and catch a repeated or extra line.
    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> found;
        for (const Json& entry : impl->state["logs"])
            if (entry["level"] == level) found.push_back(entry["message"]);
        return found;
    }
    std::unique_ptr<test::EngineFolders> folders;
    std::unique_ptr<TorEngine::Impl> impl;
};

TEST_F(RuntimeTest, CircuitLines) {
    // The parser takes countries from this table. B and C are not in it, so their hops get an
    // empty country.
    impl->relayCountries[kFpA] = "DE";
    struct Case {
        std::string line;
        Json expected;  // null: not a circuit
    };
    const Json hopA = {{"name", "alpha"}, {"fingerprint", kFpA}, {"country", "DE"}};
    const Json hopB = {{"name", "beta"}, {"fingerprint", kFpB}, {"country", ""}};
    // A hop given without a name is shown by the first eight characters of its fingerprint.
    const Json hopC = {{"name", kFpC.substr(0, 8)}, {"fingerprint", kFpC}, {"country", ""}};
    // Both '~' and '=' separate fingerprint and name. An id may have up to 20 digits and stays
    // text, since 20 nines do not fit in 64 bits; 21 digits, a letter, a minus sign or a missing
    // status make the line no circuit. In the short-name case the eighth byte is the first half of
    // a two-byte character, so seven characters are kept.
    const Case cases[] = {
        {"7 BUILT $" + kFpA + "~alpha,$" + kFpB + "=beta,$" + kFpC + " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL",
         {{"id", "7"}, {"status", "BUILT"}, {"purpose", "GENERAL"}, {"hops", 3}, {"path", {hopA, hopB, hopC}}}},
        {"12 LAUNCHED BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL",
         {{"id", "12"}, {"status", "LAUNCHED"}, {"purpose", "GENERAL"}, {"hops", 0}, {"path", Json::array()}}},
        {"99999999999999999999 EXTENDED $" + kFpA + "~alpha",
         {{"id", "99999999999999999999"}, {"status", "EXTENDED"}, {"purpose", ""}, {"hops", 1}, {"path", {hopA}}}},
        {"9 BUILT $abcdefg\xc3\xa9", // a short name is never cut inside a character
         {{"id", "9"}, {"status", "BUILT"}, {"purpose", ""}, {"hops", 1},
          {"path", {{{"name", "abcdefg"}, {"fingerprint", "abcdefg\xc3\xa9"}, {"country", ""}}}}}},
        {"123456789012345678901 BUILT", nullptr},
        {"1a BUILT", nullptr},
        {"-1 BUILT", nullptr},
        {"5", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(impl->parseCircuitLine(c.line), c.expected);
    }
}

// Whatever Tor answers, the status poll does not fail on it and cannot grow the snapshot: at most
// 256 circuits of at most 8 hops; a PROGRESS that is no number leaves bootstrap as it was; bytes
// that are not UTF-8 are replaced.
TEST_F(RuntimeTest, StatusPollIsBoundedAndTolerant) {
    // Builds one circuit line whose hops all use the same fingerprint: with two hops the path is
    // "$A...~r,$A...~r".
    auto circuitLine = [](int id, int hops, const std::string& name) {
        std::string line = std::to_string(id) + " BUILT ";
        for (int hop = 0; hop < hops; ++hop) line += (hop ? ",$" : "$") + kFpA + "~" + name;
        return line + " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL";
    };
    std::vector<std::string> many;
    for (int id = 1; id <= 300; ++id) many.push_back(circuitLine(id, 3, "r"));
    struct Case {
        const char* name;
        std::string version;
        std::string progress;
        std::vector<std::string> circuits;
        int bootstrap;
        size_t circuitCount;
        size_t hops;  // of each circuit
        std::string shownVersion;
        std::string relayName;
    };
    // The cases share one engine and their order counts. The 70 expected for "abc" and for the
    // number too large for an int is what the second case left behind.
    const Case cases[] = {
        {"300 circuits", "0.4.9.11", "60", many, 60, 256, 3, "0.4.9.11", "r"},
        {"100,000 hops", "0.4.9.11", "70", {circuitLine(5, 100000, "r")}, 70, 1, 8, "0.4.9.11", "r"},
        {"progress not a number", "0.4.9.11", "abc", {circuitLine(1, 3, "r")}, 70, 1, 3, "0.4.9.11", "r"},
        {"progress beyond the integers", "0.4.9.11", "99999999999", {}, 70, 0, 0, "0.4.9.11", ""},
        {"not UTF-8", "0.4.9\xff", "80", {circuitLine(2, 3, "caf\xe9")}, 80, 1, 3, "0.4.9\xef\xbf\xbd",
         "caf\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers a single poll and then holds the connection open. It reads the case by
        // reference, so it has to be finished before the loop moves on.
        test::ScriptedPeer tor([&c](test::PeerLink& link) {
            if (link.readLine()) link.send(test::statusPollReply(c.version, c.progress, c.circuits));
            link.waitClosed();
        });
        impl->control.connect(tor.port(), 2000);
        // An empty string means that the poll threw nothing.
        EXPECT_EQ(test::errorOf([&] { impl->pollStatus(); }), "");
        impl->control.close();
        tor.finish();
        EXPECT_EQ(impl->state["version"], c.shownVersion);
        EXPECT_EQ(impl->state["bootstrap"], c.bootstrap);
        const Json& circuits = impl->state["circuits"];
        ASSERT_EQ(circuits.size(), c.circuitCount);
        for (const Json& circuit : circuits) {
            EXPECT_EQ(circuit["hops"], c.hops);
            EXPECT_EQ(circuit["path"].size(), c.hops);
            EXPECT_EQ(circuit["path"][0]["name"], c.relayName);
        }
        if (!circuits.empty()) {
            // The circuits kept are the first ones sent: of 300, the last one kept has id 256. The
            // check for an empty list above keeps the index from wrapping below zero.
            const std::string& last = c.circuits[c.circuitCount - 1];  // Tor's order is kept
            EXPECT_EQ(circuits.back()["id"], last.substr(0, last.find(' ')));
        }
        // Odd circuits or progress must not stop the rest of the reply from being taken over.
        EXPECT_EQ(impl->state["transfer"]["read"], 1000);
        // Serialising fails on invalid UTF-8, so this covers the whole snapshot and not just the
        // two texts checked above.
        EXPECT_NO_THROW(serialiseStored(impl->snapshot()));
    }
}

// A Tor at the bootstrap progress that has no consensus to give: events sent after its first
// status poll, every "GETINFO ns/all" counted and refused.
test::ScriptedPeer::Script torWithoutConsensus(const std::string& progress, const std::string& events,
                                              std::atomic<int>& asked) {
    // The strings are copied into the script because it runs after this function has returned. The
    // counter is held by reference, so it must outlive the peer. It is atomic because the peer
    // answers while the test's own thread waits in a tick.
    return [progress, events, &asked](test::PeerLink& link) {
        bool first = true;
        while (const auto line = link.readLine(10000)) {
            // The space after "version" marks the status poll, which asks for more keys in the
            // same command.
            if (line->rfind("GETINFO version ", 0) == 0) {
                link.send(test::statusPollReply("0.4.9.11", progress, {}));
                // Sent directly behind the first reply and not again, so a warning that shows up
                // twice would be the engine's doing.
                if (first && !events.empty()) link.send(events);
                first = false;
            } else if (*line == "GETINFO ns/all") {
                // Counted before the answer goes out, so the number is right by the time the tick
                // that asked has its reply.
                ++asked;
                link.send("551 Tor has no usable consensus yet\r\n");
            } else {
                link.send("250 OK\r\n");
            }
        }
    };
}

// A tick on a Tor that answers badly: country lists Tor cannot give are asked for again after 10 s,
// not on every pass, and not reported while Tor is still bootstrapping; events that are not UTF-8
// reach the snapshot replaced.
TEST_F(RuntimeTest, TickOnATorThatAnswersBadly) {
    // Declared before the peer, whose script writes to it, so it is destroyed after it.
    std::atomic<int> asked{0};
    test::ScriptedPeer tor(torWithoutConsensus(
        "50", "650 WARN caf\xe9\r\n650 CIRC 7 BUILT $" + kFpA + "~caf\xe9 PURPOSE=GENERAL\r\n", asked));
    // A tick looks at the process as well as the connection, so a real one that keeps running is
    // needed. Without it the engine would have no live Tor to tick on.
    impl->torProcess.launch(folders->torExe().native(), {L"hang"}, folders->app);
    impl->control.connect(tor.port(), 2000);
    // Empty lists are what makes the tick ask for the consensus.
    impl->state["availableCountries"] = emptyCountryLists();
    for (int i = 0; i < 20; ++i) impl->tick();
    EXPECT_EQ(asked.load(), 1);
    // Moves the last request 11 seconds into the past, just beyond the 10 second wait, so the test
    // need not sleep.
    impl->lastCountryRefresh -= 11s;
    for (int i = 0; i < 20; ++i) impl->tick();
    EXPECT_EQ(asked.load(), 2);
    // The one warning is Tor's own event. The two refusals are missing here because bootstrap
    // stands at 50.
    EXPECT_EQ(messages("warn"), (std::vector<std::string>{"caf\xef\xbf\xbd"}));
    EXPECT_EQ(impl->state["circuits"][0]["path"][0]["name"], "caf\xef\xbf\xbd");
    EXPECT_EQ(impl->state["lastError"], "");
    EXPECT_NO_THROW(serialiseStored(impl->snapshot()));
    impl->torProcess.close();
    impl->control.close();
    tor.finish();
}

// Once Tor has bootstrapped it should have a consensus: a failure of the country lists is then a
// warning, told once until the lists come however often it repeats.
TEST_F(RuntimeTest, ACountryListFailureOfABootstrappedTorWarnsOnce) {
    std::atomic<int> asked{0};
    test::ScriptedPeer tor(torWithoutConsensus("100", "", asked));
    impl->torProcess.launch(folders->torExe().native(), {L"hang"}, folders->app);
    impl->control.connect(tor.port(), 2000);
    impl->state["availableCountries"] = emptyCountryLists();
    // Ready from the first tick on, with no exit check due: this test has no curl.
    impl->wasReady = true;
    impl->exitCheckAnchor = TorEngine::Impl::Clock::now();
    // Ten ticks give one request, and moving the time back at the end of a round makes the next
    // one due: 1, 2, 3.
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 10; ++i) impl->tick();
        EXPECT_EQ(asked.load(), round);
        impl->lastCountryRefresh -= 11s;
    }
    // Three refusals and one warning. The comparison of the whole list would catch a repeat.
    EXPECT_EQ(messages("warn"), (std::vector<std::string>{"Country list unavailable: 551 Tor has no usable consensus yet"}));
    impl->torProcess.close();
    impl->control.close();
    tor.finish();
}

// The cached consensus that cannot be used is told once while it stays as it is, and again once
// Tor has rewritten it; a missing file is never told.
TEST_F(RuntimeTest, AnUnusableCachedConsensusIsToldOncePerChange) {
    const fs::path cached = impl->torDataFolder / L"cached-consensus";
    // Moves the last attempt back first, since a second call within the waiting time would not
    // look at the file at all.
    const auto attempt = [&] {
        impl->lastCachedCountryAttempt -= 11s;
        impl->loadCachedCountryLists();
    };
    const std::string told = "Cached consensus unusable (cached-consensus): Tor has no usable consensus yet. Wait "
                             "for bootstrap to finish.";
    // The warnings are counted over the whole test, as the log is not cleared between steps.
    struct Step {
        const char* what;
        std::function<void()> change;
        size_t warnings;  // in all, after five attempts
    };
    // The expected totals are 0, 1, 1, 2, 3. In the last step the text is the same as before, but
    // the attempt made while the file is gone lets the engine forget it, so the file counts as new
    // when it returns.
    const Step steps[] = {
        {"no cached files", [] {}, 0},
        {"an unusable file", [&] { test::writeBytes(cached, "network-status-version 3\n"); }, 1},
        {"the same file", [] {}, 1},
        {"rewritten by Tor", [&] { test::writeBytes(cached, "network-status-version 3 microdesc\n"); }, 2},
        {"removed and written again", [&] {
             fs::remove(cached);
             attempt();
             test::writeBytes(cached, "network-status-version 3 microdesc\n");
         }, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Five attempts per step show that a repeat adds no warning, not merely that the first one
        // does.
        for (int i = 0; i < 5; ++i) attempt();
        const std::vector<std::string> warned = messages("warn");
        EXPECT_EQ(warned.size(), step.warnings);
        for (const std::string& message : warned) EXPECT_EQ(message, told);
    }
}

TEST_F(RuntimeTest, CircuitEventsKeepAtMost256) {
    for (int id = 1; id <= 256; ++id) impl->applyCircuitEvent(std::to_string(id) + " LAUNCHED PURPOSE=GENERAL");
    // The 257th circuit is turned away. Nothing older is dropped to make room, so 256 is still the
    // last id.
    impl->applyCircuitEvent("1000 LAUNCHED PURPOSE=GENERAL");
    Json& circuits = impl->state["circuits"];
    ASSERT_EQ(circuits.size(), 256u);
    EXPECT_EQ(circuits.back()["id"], "256");

    // A known id is updated in place: circuit 3 stays at index 2 and goes from no hops to one.
    impl->applyCircuitEvent("3 BUILT $" + kFpA + "~alpha PURPOSE=GENERAL");
    EXPECT_EQ(circuits[2]["status"], "BUILT");
    EXPECT_EQ(circuits[2]["hops"], 1);
    // Closed and failed circuits leave the list, which makes 254. The id 5000 was never in it, and
    // its event changes nothing.
    impl->applyCircuitEvent("3 CLOSED $" + kFpA + "~alpha REASON=FINISHED");
    impl->applyCircuitEvent("4 FAILED REASON=TIMEOUT");
    impl->applyCircuitEvent("5000 CLOSED");
    EXPECT_EQ(circuits.size(), 254u);
    // The circuit refused above is accepted now, because two places have become free.
    impl->applyCircuitEvent("1000 LAUNCHED PURPOSE=GENERAL");
    EXPECT_EQ(circuits.size(), 255u);
    EXPECT_EQ(circuits.back()["id"], "1000");
}

TEST_F(RuntimeTest, UsableCircuits) {
    auto circuit = [](const char* status, const char* purpose, int hops) {
        return Json::array({{{"status", status}, {"purpose", purpose}, {"hops", hops}}});
    };
    struct Case {
        Json circuits;
        bool advanced;
        int hops;
        bool usable;
    };
    // Without the advanced mode a circuit has to be BUILT, GENERAL and long enough: two hops of
    // three are too few. With it the purpose has to be CONTROLLER, and four hops serve a route of
    // four but not one of five. The last row shows that a CONTROLLER circuit does not count in
    // normal mode, even with hops to spare.
    const Case cases[] = {
        {Json::array(), false, 3, false},
        {circuit("BUILT", "GENERAL", 3), false, 3, true},
        {circuit("BUILT", "GENERAL", 2), false, 3, false},
        {circuit("EXTENDED", "GENERAL", 3), false, 3, false},
        {circuit("BUILT", "HS_VANGUARDS", 3), false, 3, false},
        {circuit("BUILT", "CONTROLLER", 4), true, 4, true},
        {circuit("BUILT", "CONTROLLER", 4), true, 5, false},
        {circuit("BUILT", "CONTROLLER", 4), false, 3, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasUsableCircuit(c.circuits, c.advanced, c.hops), c.usable) << c.circuits;
}

TEST_F(RuntimeTest, Events) {
    // A verified exit with an address is prepared here for the NEWNYM check further down.
    impl->state["exit"]["state"] = "verified";
    impl->state["exit"]["ip"] = "192.0.2.1";
    struct Case {
        std::string event;
        int bootstrap;
    };
    // The events are applied in turn. 150 and -5 are brought into the range 0 to 100, then 45 is
    // taken and must survive the last three: a progress that is no number, an event without one,
    // and a reply in the multi-line "650-" form.
    const Case progress[] = {
        {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=150 TAG=done\r\n", 100},
        {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=-5 TAG=x\r\n", 0},
        {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=45 TAG=x\r\n", 45},
        {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=abc TAG=x\r\n", 45},
        {"650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED\r\n", 45},
        {"650-STATUS_CLIENT PROGRESS=80\r\n650 OK\r\n", 45},
    };
    for (const Case& c : progress) {
        impl->applyEvent(c.event);
        EXPECT_EQ(impl->state["bootstrap"], c.bootstrap) << c.event;
    }

    // Tor gives the bytes read first and the bytes written second, hence download before upload.
    impl->applyEvent("650 BW 1500 320\r\n");
    EXPECT_EQ(impl->state["transfer"]["downloadRate"], 1500);
    EXPECT_EQ(impl->state["transfer"]["uploadRate"], 320);
    impl->applyEvent("650 BW x\r\n");
    // A figure that cannot be read counts as 0, so an old rate is not left standing.
    EXPECT_EQ(impl->state["transfer"]["downloadRate"], 0);

    impl->applyEvent("650 WARN Something odd\r\n");
    impl->applyEvent("650 ERR It broke\r\n");
    impl->applyEvent("650 NOTICE Just saying\r\n");
    // The NOTICE event appears in neither list: just WARN and ERR are taken over at these levels.
    EXPECT_EQ(messages("warn"), std::vector<std::string>{"Something odd"});
    EXPECT_EQ(messages("error"), std::vector<std::string>{"It broke"});

    impl->applyEvent("650 CIRC 8 BUILT $" + kFpA + "~alpha PURPOSE=GENERAL\r\n");
    EXPECT_EQ(impl->state["circuits"].size(), 1u);

    // A new identity: cooldown, generation, and the verified exit becomes stale.
    const int generation = impl->identityGeneration;
    // Taken before the event, so the two time checks are lower bounds that hold however slowly the
    // test runs.
    const auto before = std::chrono::steady_clock::now();
    impl->applyEvent("650 SIGNAL NEWNYM\r\n");
    EXPECT_EQ(impl->identityGeneration, generation + 1);
    EXPECT_GE(impl->identityCooldownEnd, before + 10s);
    EXPECT_GE(impl->exitCheckAnchor, before + 3s);
    // Stale is the default exit status with another state, so the address found earlier must be
    // gone.
    Json stale = defaultExitStatus();
    stale["state"] = "stale";
    EXPECT_EQ(impl->state["exit"], stale);
    // While unchecked, the exit stays unchecked.
    impl->state["exit"] = defaultExitStatus();
    impl->applyEvent("650 SIGNAL NEWNYM\r\n");
    EXPECT_EQ(impl->state["exit"], defaultExitStatus());
    // The generation advances with every NEWNYM, also when there was no exit result to mark as
    // stale.
    EXPECT_EQ(impl->identityGeneration, generation + 2);
}

TEST_F(RuntimeTest, TorOutputLines) {
    // An entry country is chosen, so a failure at the first hop is blamed on the saved guards.
    impl->state["route"]["entry"] = {"DE"};
    const std::string guardText =
        "The applied route cannot be built: Tor's saved entry guards are all outside the selected entry countries. "
        "Reset saved guards, or choose another entry country.";
    struct Case {
        std::string line;
        const char* level;  // null: not logged
        int bootstrap;
        std::string lastError;
    };
    // The lines are handled in turn and share one state. Percentages are held between 0 and 100. A
    // line with both markers is logged as a warning. The first hop failure sets lastError, and the
    // second one, for another hop, leaves that text in place.
    const Case cases[] = {
        {"Dec 16 16:00:00.000 [notice] Bootstrapped 5% (conn): Connecting to a relay\r", "info", 5, ""},
        {"Dec 16 16:00:01.000 [notice] Bootstrapped 100% (done): Done", "info", 100, ""},
        {"Bootstrapped 150%", "info", 100, ""},
        {"Bootstrapped -3%", "info", 0, ""},
        {"Bootstrapped x%", "info", 0, ""},
        {"Bootstrapped 99999999999%", "info", 0, ""},
        {"   ", nullptr, 0, ""},
        {"[warn] a [err] b", "warn", 0, ""},
        {"[err] broken", "error", 0, ""},
        {"[warn] Failed to find node for hop #1 of our path. Discarding this circuit.", "warn", 0, guardText},
        {"[warn] Failed to find node for hop #2 of our path.", "warn", 0, guardText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Remembers where this line's entry will stand. An unbuildable route adds a further entry
        // after it, so the last entry would be the wrong one to look at.
        const size_t before = impl->state["logs"].size();
        impl->handleTorLine(trim(c.line));
        // A blank line has no entry to look at, so reading the log at that index would go past its
        // end.
        if (!trim(c.line).empty()) {
            const Json& entry = impl->state["logs"][before];
            EXPECT_EQ(entry["level"], c.level);
            EXPECT_EQ(entry["message"], trim(c.line));
        }
        EXPECT_EQ(impl->state["bootstrap"], c.bootstrap);
        EXPECT_EQ(impl->state["lastError"], c.lastError);
    }
    // This error must not be marked as passing: it remains true until the route is changed.
    EXPECT_FALSE(impl->lastErrorTransient);
    const std::vector<std::string> warnings = messages("warn");
    // Two lines reported a failed hop, but the explanation is logged once. The routeUnbuildable
    // flag remembers that it was given.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "The applied route cannot be built; change the route or restore Tor defaults."),
              1);
    // Without entry countries the first such line names the relays.
    impl->routeUnbuildable = false;
    // With the flag cleared the next failure is explained afresh, this time without an entry
    // country to blame.
    impl->state["route"]["entry"] = Json::array();
    impl->handleTorLine("[warn] Failed to find node for hop #1 of our path.");
    EXPECT_EQ(impl->state["lastError"],
              "The applied route cannot be built: no usable relay in the selected countries. Apply a different route "
              "or restore Tor defaults.");
}

TEST_F(RuntimeTest, PartialOutputBeyondTheLimitIsLoggedCut) {
    // There is no newline in these 70000 bytes. Beyond a limit the engine stops waiting for one,
    // so the buffer cannot grow without end.
    impl->torOutput = std::string(70000, 'x');
    impl->pumpTorOutput();
    EXPECT_TRUE(impl->torOutput.empty());
    // The text is cut to the log's own limit of 4096 bytes. The rest is dropped and not spread
    // over further entries.
    EXPECT_EQ(impl->state["logs"].back()["message"], std::string(4096, 'x'));
    EXPECT_EQ(impl->state["logs"].back()["level"], "warn");
}

// Tor's output need not be UTF-8 (a path in the system's code page, a cut line): what reaches the
// log is, whole lines and cut ones alike.
TEST_F(RuntimeTest, TorOutputThatIsNotUtf8IsLoggedReplaced) {
    const std::string r = "\xef\xbf\xbd";
    // The byte \xfc is a letter in the Windows code page 1252 but not valid UTF-8. The first part
    // is a complete line, and the second has no end and is longer than the buffer may grow.
    impl->torOutput = "[warn] Could not open C:\\Users\\J\xfcrgen\\tor\r\n" + std::string(70000, '\xff');
    impl->pumpTorOutput();
    const Json& logs = impl->state["logs"];
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2]["message"], "[warn] Could not open C:\\Users\\J" + r + "rgen\\tor");
    // A replacement character has three bytes, so 1365 of them fit: 4095 bytes, with the last byte
    // of the limit unused.
    std::string cut;
    while (cut.size() + r.size() <= 4096) cut += r;
    EXPECT_EQ(logs.back()["message"], cut);
    EXPECT_NO_THROW(serialiseStored(impl->snapshot()));
}

TEST_F(RuntimeTest, RestartDelaysGrowToAMinute) {
    // The delay doubles from 2 seconds. The sixth would be 64 and is held at 60, where it stays.
    const int expected[] = {2, 4, 8, 16, 32, 60, 60};
    for (int i = 0; i < 7; ++i) {
        // Taken before the call, so the planned delay can only look longer than it is, by the time
        // the call takes. The second check allows one second for that.
        const auto before = std::chrono::steady_clock::now();
        impl->scheduleAutoRestart("Tor exited (code 3221225477). Restarting automatically.");
        EXPECT_GE(impl->restartDue - before, std::chrono::seconds(expected[i]));
        EXPECT_LT(impl->restartDue - before, std::chrono::seconds(expected[i]) + 1s);
        EXPECT_EQ(impl->state["status"], "Restarting");
        EXPECT_EQ(impl->state["operation"],
                  "Restarting Tor automatically in " + std::to_string(expected[i]) + " seconds");
        EXPECT_EQ(impl->state["logs"].back()["message"], "Automatic restart in " + std::to_string(expected[i]) +
                                                               " seconds (attempt " + std::to_string(i + 1) + ").");
    }
    // A planned restart is expected to cure this error, so it is marked as passing, unlike that of
    // an unbuildable route.
    EXPECT_TRUE(impl->lastErrorTransient);
    EXPECT_EQ(impl->state["lastError"], "Tor exited (code 3221225477). Restarting automatically.");
    // A stop brings the next delay back to 2 s; the status of a stopped Tor is left alone.
    impl->stop();
    impl->state["status"] = "Restarting";
    // No process is running, so the status set by hand must survive the update.
    impl->updateStatus();
    EXPECT_EQ(impl->state["status"], "Restarting");
    impl->scheduleAutoRestart("again");
    EXPECT_EQ(impl->state["operation"], "Restarting Tor automatically in 2 seconds");
}

// Tor's last lines come before the exit line; the code is unsigned; an exit the user did not ask
// for plans a restart, one during a stop only reports it.
TEST_F(RuntimeTest, TorThatEndsIsReported) {
    // The same end of Tor is played through twice on one engine, first unasked and then during a
    // stop.
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "during a stop" : "unasked");
        impl->state["logs"] = Json::array();
        // The started program prints the warning and then crashes, so output is still waiting in
        // the pipe when the process is gone.
        impl->torProcess.launch(folders->torExe().native(), {L"print", L"[warn] last words", L"crash"}, folders->app);
        impl->state["running"] = true;
        impl->stopRequested = stopping;
        // Waits up to 5 seconds for the process to end, as 250 times 20 ms. The tick afterwards
        // has to find both the output and the exit in one pass.
        for (int i = 0; i < 250 && impl->torProcess.isRunning(); ++i) std::this_thread::sleep_for(20ms);
        impl->tick();
        const Json& logs = impl->state["logs"];
        ASSERT_GE(logs.size(), 2u) << logs.dump(1);
        EXPECT_EQ(logs[0]["message"], "[warn] last words");
        EXPECT_EQ(logs[0]["level"], "warn");
        // 3221225477 is 0xC0000005, the Windows code for an access violation. Read as a signed
        // number it would be shown as -1073741819.
        EXPECT_EQ(logs[1]["message"], "Tor exited (code 3221225477). See the log for details.");
        EXPECT_EQ(logs[1]["level"], "error");
        // The handle has to be given up, or the next launch would meet an old process.
        EXPECT_EQ(impl->torProcess.process, nullptr);
        EXPECT_EQ(impl->state["running"], false);
        if (stopping) {
            EXPECT_EQ(impl->state["lastError"], "Tor exited (code 3221225477). See the log for details.");
            EXPECT_EQ(impl->state["status"], "Stopped");
            EXPECT_FALSE(impl->restartPending);
        } else {
            EXPECT_EQ(impl->state["lastError"], "Tor exited (code 3221225477). Restarting automatically.");
            EXPECT_EQ(impl->state["status"], "Restarting");
            EXPECT_TRUE(impl->restartPending);
            // Takes back the planned restart. Otherwise the second round would start with it still
            // set and its check for no restart would fail.
            impl->restartPending = false;
        }
    }
}

TEST_F(RuntimeTest, SnapshotOfAStoppedEngine) {
    impl->identityCooldownEnd = std::chrono::steady_clock::now() + 8s;
    const Json state = impl->snapshot();
    EXPECT_EQ(state["uptime"], 0);
    // The end of the cooldown lies 8 seconds ahead, yet a stopped engine shows 0.
    EXPECT_EQ(state["cooldown"], 0);
    EXPECT_EQ(test::errorOf([&] { impl->requireControl(); }), "Start Tor and wait for its control connection");
}

// Hop countries come from "GETINFO ns/id/" at most three a tick, once per fingerprint; a relay Tor
// cannot name yet while it bootstraps is asked again, one it cannot name afterwards stays empty.
TEST(CircuitCountries, LookedUpThreeATickOncePerRelay) {
    test::EngineFolders folders("circuit-countries");
    test::writeBytes(folders.app / L"Tor" / L"geoip", "16777216,16777471,AU\n33554432,33554687,DE\n");
    TorEngine::Impl impl(folders.app.native());
    // The peer refuses this fingerprint, as Tor does for a relay it does not know.
    const std::string unknown(40, '9');
    std::vector<std::string> fingerprints;
    // The fingerprints consist of the letters A to H, so the last character tells which relay is
    // meant.
    for (int i = 0; i < 8; ++i) fingerprints.push_back(std::string(40, static_cast<char>('A' + i)));
    test::ScriptedPeer tor([&](test::PeerLink& link) {
        while (const auto line = link.readLine()) {
            const std::string key = line->substr(8);  // after "GETINFO "
            if (key == "ns/id/" + unknown) {
                link.send("552 Unrecognized key \"" + key + "\"\r\n");
                continue;
            }
            // Relays A to D get an address in the first range, E and later ones in the second. AU
            // for the first four hops and DE afterwards is therefore the expected result.
            const std::string address = key.back() < 'E' ? "1.0.0.7" : "2.0.0.7";
            link.send("250+" + key + "=\r\nr relay AAAA BBBB 2026-12-16 17:00:00 " + address +
                      " 9001 0\r\ns Fast Running Valid\r\n.\r\n250 OK\r\n");
        }
    });
    impl.control.connect(tor.port(), 2000);

    // Three circuits of three hops: seven relays Tor names (one of them twice) and one it cannot.
    const std::vector<std::vector<std::string>> paths = {
        {fingerprints[0], fingerprints[1], fingerprints[2]},
        {fingerprints[3], unknown, fingerprints[4]},
        {fingerprints[5], fingerprints[6], fingerprints[0]}};
    for (size_t c = 0; c < paths.size(); ++c) {
        std::string line = std::to_string(c + 1) + " BUILT ";
        for (const std::string& fp : paths[c]) line += "$" + fp + "~r,";
        // Removes the comma left after the last hop.
        line.pop_back();
        impl.applyCircuitEvent(line + " PURPOSE=GENERAL");
    }
    // Collects the nine hop countries in path order. Index 4 is the unknown relay, and index 8 is
    // relay A for the second time.
    auto countries = [&] {
        std::vector<std::string> found;
        for (const Json& circuit : impl.state["circuits"])
            for (const Json& hop : circuit["path"]) found.push_back(hop["country"]);
        return found;
    };
    impl.state["bootstrap"] = 50;
    impl.annotateCircuitCountries();
    // A, B and C are looked up. The last hop is filled as well without a request of its own,
    // because it is A again.
    EXPECT_EQ(countries(), (std::vector<std::string>{"AU", "AU", "AU", "", "", "", "", "", "AU"}));
    impl.annotateCircuitCountries();
    // D, the unknown relay and E take the three places. The refusal uses up a place and leaves its
    // hop empty.
    EXPECT_EQ(countries(), (std::vector<std::string>{"AU", "AU", "AU", "AU", "", "DE", "", "", "AU"}));
    EXPECT_EQ(impl.relayCountries.count(unknown), 0u) << "asked again once Tor has its consensus";
    // From here on Tor counts as bootstrapped, so another refusal is final.
    impl.state["bootstrap"] = 100;
    impl.annotateCircuitCountries();
    // The unknown relay is asked again together with F and G, which fills the remaining hops.
    EXPECT_EQ(countries(), (std::vector<std::string>{"AU", "AU", "AU", "AU", "", "DE", "DE", "DE", "AU"}));
    impl.annotateCircuitCountries();
    EXPECT_EQ(impl.relayCountries.count(unknown), 1u);
    // Seven named relays and the unknown one with its empty country. That stored entry is what
    // keeps the fourth pass from sending anything.
    EXPECT_EQ(impl.relayCountries.size(), 8u);
    impl.control.close();
    const std::vector<std::string> sent = tor.finish();
    // Seven relays once each, the unknown one twice (during bootstrap and after it).
    EXPECT_EQ(sent.size(), 9u) << testing::PrintToString(sent);
}

TEST(PortProbe, InUseFreeAndSilent) {
    // A listener that accepts: in use.
    test::ScriptedPeer peer([](test::PeerLink& link) { link.waitClosed(2000); });
    // The probe reports a used port by throwing, and the sentence names the port so the user knows
    // which to change.
    EXPECT_EQ(test::errorOf([&] { ensurePortFree(peer.port()); }),
              "Port " + std::to_string(peer.port()) + " is already in use. Select another port in Settings.");
    peer.finish();
    // Nothing there: free, and quickly.
    const auto started = std::chrono::steady_clock::now();
    // An empty string means that nothing was thrown, so the port counts as free. The time limit
    // below also covers finding an unused port.
    EXPECT_EQ(test::errorOf([&] { ensurePortFree(test::unusedLoopbackPort()); }), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms);
}

}  // namespace
}  // namespace ombrix
