// The network-status parser, the country pools and the reload rule of the relay list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "route/consensus_parser.h"
#include "route/route_model_impl.h"
#include "route/tests/route_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

namespace ombrix {
namespace {

using test::fingerprintFor;
using test::identityFor;
using test::networkStatus;
using test::FakeRelay;

// Parses the synthetic table on the first call and returns the same object afterwards, so the
// reference stays valid for the whole run. The first octet picks the country: 1 is DE, 2 NL, 3 US,
// 4 SE, 5 FR, 6 CH and 7 CA, which the addresses in the tests rely on.
const std::vector<GeoRange>& syntheticGeo() {
    static const std::vector<GeoRange> table = parseGeoIpText(test::syntheticGeoIpText());
    return table;
}

// Holds the flags that entry, middle and exit need and neither BadExit nor MiddleOnly, so such a
// relay lands in the three pools as long as its address has a country.
const char kAllFlags[] = "Exit Fast Guard HSDir Running Stable V2Dir Valid";

// Running, Valid and Fast are needed for a place in any pool; the entry adds Guard and Stable, the
// exit adds Exit without BadExit. MiddleOnly closes both ends even when the other flags are
// present. Flag words are case-sensitive.
TEST(RelayList, PoolsFollowTheFlagRules) {
    // Pools worked out by hand for each relay (first octet gives the country).
    const std::vector<FakeRelay> relays = {
        {"deGuard", 1, "1.1.0.1", "Fast Guard Running Stable Valid"},                 // DE entry, middle
        {"nlExit", 2, "2.1.0.1", "Exit Fast Running Valid"},                          // NL middle, exit
        {"usBadExit", 3, "3.1.0.1", "BadExit Exit Fast Guard Running Stable Valid"},  // US entry, middle
        {"seMiddleOnly", 4, "4.1.0.1", "Exit Fast Guard MiddleOnly Running Stable Valid"},  // SE middle
        {"frNoFast", 5, "5.1.0.1", "Exit Guard Running Stable Valid"},                // nowhere
        {"chNotRunning", 6, "6.1.0.1", "Exit Fast Guard Stable Valid"},               // nowhere
        {"caNotValid", 7, "7.1.0.1", "Exit Fast Guard Running Stable"},               // nowhere
        {"noRange", 8, "8.1.0.1", kAllFlags},                                         // "??": nowhere
        {"unknownRange", 9, "9.1.0.1", kAllFlags},                                    // "??": nowhere
        {"caGuardNotStable", 10, "7.2.0.1", "Fast Guard Running Valid"},              // CA middle
        {"frStableExit", 11, "5.2.0.1", "Exit Fast Running Stable Valid"},            // FR middle, exit
        {"chLowerCase", 12, "6.2.0.1", "exit fast guard running stable valid"},       // nowhere
        {"deSecond", 13, "1.2.0.1", kAllFlags},                                       // DE everywhere
    };
    // The arrays are compared in order, so countries have to come out sorted and without repeats:
    // two relays offer DE as entry, yet it is listed once.
    const Json pools = countryPools(parseRelays(networkStatus(relays), syntheticGeo()));
    EXPECT_EQ(pools, (Json{{"entry", {"DE", "US"}},
                           {"middle", {"CA", "DE", "FR", "NL", "SE", "US"}},
                           {"exit", {"DE", "FR", "NL"}}}));
}

// The first argument counts hops from zero and the second is the path length, so the last hop of
// three is index 2. The same relay gains flags as the test goes on, so the order of the checks
// matters.
TEST(RelayList, EligibilityByPosition) {
    Relay r;
    r.flags = {"Running", "Valid", "Fast", "Guard", "Stable"};
    EXPECT_TRUE(r.eligibleAt(0, 1));  // index 0 is the entry even on a one-hop path
    EXPECT_TRUE(r.eligibleAt(0, 3));
    EXPECT_TRUE(r.eligibleAt(3, 7));
    EXPECT_FALSE(r.eligibleAt(6, 7));  // no Exit flag
    r.flags.insert("Exit");
    EXPECT_TRUE(r.eligibleAt(1, 2));
    r.flags.insert("MiddleOnly");
    // Guard, Stable and Exit are still set here; MiddleOnly alone takes away both ends and leaves
    // the middle.
    EXPECT_FALSE(r.eligibleAt(0, 3));
    EXPECT_FALSE(r.eligibleAt(2, 3));
    EXPECT_TRUE(r.eligibleAt(1, 3));
}

TEST(RelayList, ParserReadsEveryField) {
    const std::string fp = fingerprintFor(1);
    // Alpha's two s lines are added together, while the s line ahead of it must not give it Guard.
    // Its r line ends in CRLF and the others in LF, and neither ending may leak into a field.
    const std::string doc =
        "s Guard Running\n"  // before any relay: ignored
        "r alpha " + identityFor(fp) + " digestdigestdigestdigestdig 2038-01-01 00:00:00 1.2.3.4 9001 0\r\n"
        "a [2001:db8::1]:443\n"
        "a [2001:db9:0:0:0:0:0:1]:443\n"
        "a 1.2.3.4:80\n"            // IPv4 with a port: nothing
        "a [2001:db8::1\n"          // no closing bracket: nothing
        "a [1::2::3]:1\n"           // two "::": nothing
        "a [1:2:3:4:5:6:7:8:9]:1\n"  // nine groups: nothing
        "a\n"
        "s Fast Running\n"
        "s  Stable Valid \n"
        "w Bandwidth=1500 Measured=1\n"
        "w Bandwidth=12x\n"          // malformed: keeps 1500
        "m 1,2 sha256=abc\n"
        "r beta " + identityFor(fingerprintFor(2)) + " 2038-01-01 00:00:00 2.3.4.5 443 0\n"  // microdescriptor form
        "s Exit\n";
    const std::vector<Relay> relays = parseRelays(doc, syntheticGeo());
    ASSERT_EQ(relays.size(), 2u);
    const Relay& a = relays[0];
    EXPECT_EQ(a.fingerprint, fp);
    EXPECT_EQ(a.name, "alpha");
    EXPECT_EQ(a.address, "1.2.3.4");
    EXPECT_EQ(a.country, "DE");
    EXPECT_EQ(a.flags.words(), (std::vector<std::string>{"Fast", "Running", "Stable", "Valid"}));
    EXPECT_EQ(a.bandwidth, 1500);
    EXPECT_EQ(a.ipv4Prefix16, 1 * 256 + 2);
    // The first two groups packed into 32 bits: 0x2001 and 0xdb8 make 0x20010DB8. The unusable a
    // lines add no value, not even a zero.
    EXPECT_EQ(a.ipv6Prefixes32, (std::set<std::uint32_t>{0x20010DB8, 0x20010DB9}));
    const Relay& b = relays[1];
    EXPECT_EQ(b.name, "beta");
    // Beta's line has no digest word, so its address stands one word earlier than alpha's; the
    // parser has to find it in both forms.
    EXPECT_EQ(b.address, "2.3.4.5");
    EXPECT_EQ(b.country, "NL");
    // Beta has no w line, so it gets 0 and not the 1500 read for alpha: values start afresh with a
    // new r line.
    EXPECT_EQ(b.bandwidth, 0);
    EXPECT_EQ(b.flags.words(), (std::vector<std::string>{"Exit"}));
}

// A rejected r line also ends the relay before it. If the parser merely skipped that line, the s,
// w and a lines after it would be credited to the previous relay.
TEST(RelayList, BrokenEntriesAreDroppedWithTheirLines) {
    const std::string good = identityFor(fingerprintFor(1));
    // A fingerprint is 40 hex digits, or 20 bytes; two more digits make the identity one byte too
    // long.
    const std::string longId = identityFor(fingerprintFor(2) + "AB");  // 21 bytes
    std::string dashed = identityFor(fingerprintFor(3));
    dashed[5] = '-';
    struct Case {
        const char* what;
        std::string rLine;
    };
    const Case cases[] = {
        {"21-byte identity", "r x " + longId + " 2038-01-01 00:00:00 1.1.1.1 1 0"},
        {"dash in identity", "r x " + dashed + " 2038-01-01 00:00:00 1.1.1.1 1 0"},
        {"two words", "r x"},
        {"three-part address", "r x " + identityFor(fingerprintFor(4)) + " 2038-01-01 00:00:00 1.1.1 1 0"},
        {"part above 255", "r x " + identityFor(fingerprintFor(5)) + " 2038-01-01 00:00:00 1.1.1.256 1 0"},
    };
    for (const Case& c : cases) {
        // The good relay has Fast and bandwidth 7, while the lines after the broken entry carry
        // other flags, bandwidth 99 and an IPv6 address, so a value that reaches the wrong relay
        // shows below.
        const std::string doc = "r first " + good + " 2038-01-01 00:00:00 1.1.1.1 1 0\ns Fast\nw Bandwidth=7\n" +
                                c.rLine + "\ns Exit Guard\nw Bandwidth=99\na [2001:db8::1]:1\n";
        const std::vector<Relay> relays = parseRelays(doc, syntheticGeo());
        ASSERT_EQ(relays.size(), 1u) << c.what;
        EXPECT_EQ(relays[0].flags.words(), (std::vector<std::string>{"Fast"})) << c.what;
        EXPECT_EQ(relays[0].bandwidth, 7) << c.what;
        EXPECT_TRUE(relays[0].ipv6Prefixes32.empty()) << c.what;
    }
}

// The parser throws instead of returning an empty list. The documents get there in different ways:
// no text, s and w lines without a relay, and a sole relay dropped for its address.
TEST(RelayList, DocumentWithoutRelaysThrows) {
    for (const std::string& doc : {std::string(), std::string("s Fast\nw Bandwidth=1\n"),
                                  "r x " + identityFor(fingerprintFor(1)) + " 2038-01-01 00:00:00 nowhere 1 0\n"}) {
        EXPECT_EQ(test::errorOf([&] { parseRelays(doc, syntheticGeo()); }),
                  "Tor has no usable consensus yet. Wait for bootstrap to finish.")
            << doc;
    }
}

TEST(RelayList, JunkLinesReserveLittle) {
    // A damaged cache file of short lines starting with "r": the list must not reserve a record
    // (over 200 bytes) for each of them.
    std::string doc = "r a " + identityFor(fingerprintFor(1)) + " 1.2.3.4\n";
    // Adds 400,000 bytes of r lines that yield no relay. Reserving 200 bytes for each would take
    // 40 MB, while the limit below comes to about 3.2 MB.
    for (int i = 0; i < 200000; ++i) doc += "r\n";
    const std::vector<Relay> relays = parseRelays(doc, syntheticGeo());
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_LE(relays.capacity() * sizeof(Relay), 8 * doc.size());
}

TEST(RelayList, FlagSetIsAnOrderedSetOfWords) {
    FlagSet flags;
    // Eight inserts of six different words, out of order. The result has to be sorted and free of
    // repeats, and a word that is no Tor flag, such as Zeta, is kept like the known ones.
    for (const char* word : {"Valid", "Exit", "Unmeasured", "Exit", "Authority", "Zeta", "Alpha", "Unmeasured"}) {
        flags.insert(word);
    }
    flags.insert("two words");  // never produced by the reader; not a flag
    flags.insert("");
    EXPECT_EQ(flags.words(), (std::vector<std::string>{"Alpha", "Authority", "Exit", "Unmeasured", "Valid", "Zeta"}));
    EXPECT_TRUE(flags.contains("Exit"));
    EXPECT_TRUE(flags.contains("Zeta"));
    EXPECT_FALSE(flags.contains("exit"));  // case matters
    EXPECT_FALSE(flags.contains("Zet"));
    EXPECT_FALSE(flags.contains("Guard"));
    // Equality looks at the words, not at the order they were inserted in; a subset is not equal.
    EXPECT_EQ(flags, (FlagSet{"Zeta", "Alpha", "Authority", "Exit", "Unmeasured", "Valid"}));
    EXPECT_FALSE(flags == (FlagSet{"Zeta", "Alpha"}));
    EXPECT_TRUE(FlagSet().empty());
}

TEST(RelayList, HexGroups) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::uint32_t> groups;
    };
    // A group is one to four hex digits in either case, and spaces around it are allowed. Empty
    // text gives no groups and one trailing colon is tolerated, but an empty group elsewhere
    // fails, so a caller has to split an address at "::" first.
    const Case cases[] = {
        {"", true, {}},        {"1:2", true, {1, 2}},     {"1:2:", true, {1, 2}}, {" a : FFFF ", true, {10, 0xFFFF}},
        {":", false, {}},      {"1::2", false, {}},       {"12345", false, {}},  {"g", false, {}},
        {"1: :2", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> groups;
        EXPECT_EQ(parseHexGroups(c.text, groups), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(groups, c.groups) << c.text;
        }
    }
    std::uint32_t prefix = 0;
    EXPECT_TRUE(ipv6Prefix32("::", prefix));
    EXPECT_EQ(prefix, 0u);
    // This expands to six zero groups followed by 1 and 2, so the upper 32 bits are zero.
    EXPECT_TRUE(ipv6Prefix32("::1:2", prefix));  // the gap may cover the first groups
    EXPECT_EQ(prefix, 0u);
    EXPECT_TRUE(ipv6Prefix32("2001::", prefix));
    EXPECT_EQ(prefix, 0x20010000u);
    EXPECT_TRUE(ipv6Prefix32("[2a0b:f4c2:2::33]:10133", prefix));
    EXPECT_EQ(prefix, 0x2A0BF4C2u);
    EXPECT_FALSE(ipv6Prefix32("1:2:3:4:5:6:7", prefix));
    EXPECT_FALSE(ipv6Prefix32("1:2:3:4::5:6:7:8", prefix));  // eight groups and a gap
}

// Parsing the block straight from the reply must give what parsing the unpacked value gives.
// soleDataBlock finds a body only when the reply is that one block and its closing line; other
// shapes need okReplyValue.
TEST(RelayList, SoleDataBlockGivesTheSameRelays) {
    const std::string doc = networkStatus({{"de", 1, "1.1.0.1", kAllFlags}, {"nl", 2, "2.1.0.1", "Fast Running Valid"}});
    // Reduces relays to comparable text. Bandwidth and address prefixes are left out, so a
    // difference there would not show.
    const auto relaysOf = [](const std::vector<Relay>& relays) {
        std::vector<std::string> out;
        for (const Relay& r : relays) {
            std::string flags;
            for (const std::string& f : r.flags.words()) flags += f + " ";
            out.push_back(r.fingerprint + " " + r.name + " " + r.address + " " + r.country + " " + flags);
        }
        return out;
    };
    struct Case {
        std::string reply;
        bool sole;
    };
    const Case cases[] = {
        {test::nsAllReply(doc), true},
        {test::nsAllReply(doc + ".hidden line\n..\n"), true},        // dot-stuffed lines
        {"250+ns/all=\r\n.\r\n250 OK\r\n", true},                      // empty block
        {test::nsAllReply("r x\n.\n" + doc), true},                    // a "." line (stuffed) is data...
        {"250+ns/all=\r\nr x\r\n.\r\n" + doc + ".\r\n250 OK\r\n", false},  // ...an unstuffed one ends the block
        {"250+ns/all=\r\nr x\n.\nmore\r\n.\r\n250 OK\r\n", false},      // even before a bare LF
        {"250+ns/all=r junk\r\n" + doc + ".\r\n250 OK\r\n", false},  // text after the "="
        {"250-ns/all=\r\n250 OK\r\n", false},
        {"250+ns/all=\r\nr a\r\n.\r\n250 OK\r\n250-x=1\r\n", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> body = soleDataBlock(c.reply, "ns/all");
        EXPECT_EQ(body.has_value(), c.sole) << c.reply;
        if (!body) continue;
        const std::string value = okReplyValue(c.reply, "ns/all");
        // An empty block still counts as a sole block, and the parser then throws, so there are no
        // lists to compare.
        if (value.empty()) {
            EXPECT_THROW(parseRelays(*body, syntheticGeo()), std::runtime_error);
        } else {
            EXPECT_EQ(relaysOf(parseRelays(*body, syntheticGeo())), relaysOf(parseRelays(value, syntheticGeo())));
        }
    }
    // A reply of another shape still loads, through the general reader.
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;
    tor.replies["GETINFO ns/all"] = "250+ns/all=\r\nr de " + identityFor(fingerprintFor(1)) +
                                    " 2038-01-01 00:00:00 1.1.0.1 1 0\r\ns Running Valid Fast\r\n.\r\n250-x=1\r\n250 OK\r\n";
    EXPECT_EQ(model.countryLists(tor.fn(), true)["middle"], Json({"DE"}));
}

TEST(RelayList, OkReplyValue) {
    struct Case {
        std::string reply;
        std::string key;
        std::string value;
    };
    // The key is matched whole and by case, so ab is not a. Values of a repeated key are joined by
    // a newline, as 1 and 3 are for a. In a data block, text after the equals sign runs straight
    // into the first data line, a doubled leading dot loses one dot, and outer spaces are trimmed.
    // An absent key and an empty value both give an empty string.
    const Case cases[] = {
        {"250+ns/all=\r\nr a b\r\n..x\r\n.\r\n250 OK\r\n", "ns/all", "r a b\n.x"},
        {"250-UseBridges=1\r\n", "UseBridges", "1"},
        {"250-UseBridges=1\r\n", "usebridges", ""},
        {"250 UseBridges=0\r\n", "UseBridges", "0"},
        {"250-ns/all=\r\n250 OK\r\n", "ns/all", ""},
        {"250-a=1\r\n250-b=2\r\n250 a=3\r\n", "a", "1\n3"},
        {"250-ab=1\r\n250 a=2\r\n", "a", "2"},
        {"250+k=first\r\nsecond\r\n.\r\n250 OK\r\n", "k", "firstsecond"},
        {"250+k=\r\n  padded  \r\n.\r\n250 OK\r\n", "k", "padded"},
        {"250+k=cut", "k", "cut"},  // an opener without its line end is still read
        {"250 OK\r\n250+k=cut\r", "k", "cut"},
    };
    for (const Case& c : cases) EXPECT_EQ(okReplyValue(c.reply, c.key), c.value) << c.reply;
}

// GoogleTest builds a new fixture for each test, so the model starts without relays and the
// scripted Tor without replies of the test's own.
class RelayListModel : public ::testing::Test {
protected:
    RouteModel::Impl model{test::writeSyntheticGeoIp()};
    test::ScriptedTor tor;
    const std::string doc = networkStatus({{"de", 1, "1.1.0.1", kAllFlags}, {"nl", 2, "2.1.0.1", kAllFlags}});
    const Json both = Json{{"entry", {"DE", "NL"}}, {"middle", {"DE", "NL"}}, {"exit", {"DE", "NL"}}};
};

TEST_F(RelayListModel, LiveListIsReusedForFiveMinutes) {
    tor.replies["GETINFO ns/all"] = test::nsAllReply(doc);
    EXPECT_EQ(model.countryLists(tor.fn(), false), both);
    EXPECT_EQ(model.countryLists(tor.fn(), false), both);
    EXPECT_EQ(tor.count("GETINFO ns/all"), 1);
    // Moves the load time back instead of waiting. Real time spent in the test adds to the 299
    // seconds, so the list counts as fresh here only while the calls run within a second.
    model.relaysLoadedAt -= std::chrono::seconds(299);
    model.countryLists(tor.fn(), false);
    EXPECT_EQ(tor.count("GETINFO ns/all"), 1);
    model.relaysLoadedAt -= std::chrono::seconds(1);  // exactly 300 s old: reload
    model.countryLists(tor.fn(), false);
    EXPECT_EQ(tor.count("GETINFO ns/all"), 2);
    // The list was reloaded a moment ago, so the force argument alone causes this third request.
    model.countryLists(tor.fn(), true);
    EXPECT_EQ(tor.count("GETINFO ns/all"), 3);
    EXPECT_EQ(tor.sent.size(), 3u);
}

// Loading from text also sets the load time, so the next unforced call is answered from memory and
// sends Tor nothing.
TEST_F(RelayListModel, CachedFileCountsAsFresh) {
    EXPECT_EQ(model.countryListsFromText(doc), both);
    EXPECT_EQ(model.countryLists(tor.fn(), false), both);
    EXPECT_TRUE(tor.sent.empty());
}

// The text has to parse successfully before the model gives up its list, load time or
// microdescriptors; otherwise a damaged file would cost a working list.
TEST_F(RelayListModel, FailedParseKeepsThePreviousList) {
    model.countryListsFromText(doc);
    model.microdescriptors[fingerprintFor(1)] = MicroDescriptor{};
    const auto loadedAt = model.relaysLoadedAt;
    EXPECT_THROW(model.countryListsFromText("nothing here\n"), std::runtime_error);
    EXPECT_EQ(model.relays.size(), 2u);
    EXPECT_EQ(model.relaysLoadedAt, loadedAt);
    EXPECT_EQ(model.microdescriptors.size(), 1u);
    // A successful parse empties the microdescriptor cache.
    model.countryListsFromText(doc);
    EXPECT_TRUE(model.microdescriptors.empty());
}

// Unlike a failed parse of text, a failed forced refresh does not keep the old list. With the list
// empty, the next call asks Tor again even without force.
TEST_F(RelayListModel, ForcedRefreshFailureLeavesTheListEmpty) {
    model.countryListsFromText(doc);
    tor.replies["GETINFO ns/all"] = "250-ns/all=\r\n250 OK\r\n";  // what Tor says before bootstrap
    EXPECT_EQ(test::errorOf([&] { model.countryLists(tor.fn(), true); }),
              "Tor has no usable consensus yet. Wait for bootstrap to finish.");
    EXPECT_TRUE(model.relays.empty());

    tor.replies["GETINFO ns/all"] = "551 Internal error\r\n";
    // Tor's error reply passes unchanged.
    EXPECT_EQ(test::errorOf([&] { model.countryLists(tor.fn(), false); }), "551 Internal error\r\n");
    // An empty function object throws when called, which shows that the model tried to ask Tor
    // instead of returning empty pools.
    EXPECT_THROW(model.countryLists(CommandFn(), false), std::bad_function_call);
}

// Fills the session state with values that differ from those after a reset, such as 2 hops against
// 3, so a field that reset misses fails its check.
TEST_F(RelayListModel, ResetForgetsRelaysButNotGeoIp) {
    model.countryListsFromText(doc);
    model.microdescriptors[fingerprintFor(1)] = MicroDescriptor{};
    model.route = Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", {"DE"}}};
    model.path = {"DE", "NL"};
    model.hops = 2;
    model.exactActive = true;
    model.circuits["5"] = CustomCircuit{};
    model.heldStreams["7"] = HeldStream{};
    model.pinnedGuard = fingerprintFor(1);
    model.reset();
    EXPECT_TRUE(tor.sent.empty());
    EXPECT_TRUE(model.relays.empty());
    EXPECT_TRUE(model.microdescriptors.empty());
    EXPECT_EQ(model.route, (Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}}));
    EXPECT_TRUE(model.path.empty());
    EXPECT_EQ(model.hops, 3);
    EXPECT_FALSE(model.exactActive);
    EXPECT_TRUE(model.circuits.empty() && model.heldStreams.empty() && model.pinnedGuard.empty());
    // The lookup still works, so the GeoIP table outlives a reset and need not be read again.
    EXPECT_EQ(model.countryOf("2.0.0.1"), "NL");
    // An empty list reloads on the next use whatever its load time.
    tor.replies["GETINFO ns/all"] = test::nsAllReply(doc);
    model.countryLists(tor.fn(), false);
    EXPECT_EQ(tor.count("GETINFO ns/all"), 1);
}

// The exact counts belong to the stored document and have to change with it. The country checks
// are looser because the GeoIP table comes from the machine that runs the test.
TEST(RelayListReal, RealConsensusWithRealGeoIp) {
    RouteModel::Impl model(L"Z:\\usr\\share\\tor\\geoip");
    // Binary mode keeps the line ends as stored; text mode on Windows would convert them.
    std::ifstream in(test::testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const Json pools = model.countryListsFromText(body.str());
    ASSERT_EQ(model.relays.size(), 6088u);
    int exits = 0, guards = 0, unknown = 0;
    for (const Relay& r : model.relays) {
        exits += r.hasFlag("Exit");
        guards += r.hasFlag("Guard");
        unknown += r.country == "??";
        ASSERT_EQ(r.fingerprint.size(), 40u);
    }
    EXPECT_EQ(exits, 1438);
    EXPECT_EQ(guards, 3020);
    EXPECT_LT(unknown, 60);
    for (const char* position : {"entry", "middle", "exit"}) {
        const Json& list = pools[position];
        EXPECT_GT(list.size(), 10u) << position;
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << position;
        EXPECT_NE(std::find(list.begin(), list.end(), "DE"), list.end()) << position;
        EXPECT_EQ(std::find(list.begin(), list.end(), "??"), list.end()) << position;
    }
}

}  // namespace
}  // namespace ombrix
