// The commands' input rules and the route page's texts, as tables.
#include "ui/input_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/text.h"

namespace ombrix {
namespace {

// The input rules refuse by throwing std::runtime_error with the message as its text. This helper
// runs one call and returns that message, or an empty string when nothing was thrown, so a test
// can compare refusals as plain strings. Other exception types pass through and fail the test. The
// tables below pair each input with either its result or its exact message, so a changed wording
// needs a change here too.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(InputRules, CountryLists) {
    const std::string bad = "Use two-letter country codes separated by commas, such as NL, DE.";
    struct Case {
        std::wstring text;
        std::vector<std::string> codes;
        bool refused;
    };
    // An item may carry a name after its code, and the name is dropped. Empty items are skipped,
    // duplicates are kept in order, and one bad item refuses the whole list.
    const Case cases[] = {
        {L"nl \u2014 netherlands,de", {"NL", "DE"}, false},
        {L", ,DE,", {"DE"}, false},
        {L"", {}, false},
        {L" \t\r\n", {}, false},
        {L"NL - Netherlands, FR", {"NL", "FR"}, false},
        {L"de,DE,de", {"DE", "DE", "DE"}, false},
        {L"N1", {}, true},
        {L"NLD", {}, true},
        {L"N", {}, true},
        {L"NL;DE", {}, true},
        {L"\u0436\u0436\u0436", {}, true},  // three Cyrillic letters
        {L"NL\x01", {}, true},
        {std::wstring(100000, L'x'), {}, true},
    };
    for (const Case& c : cases) {
        // The trace takes the first 40 characters only, because one case is 100000 characters
        // long.
        SCOPED_TRACE(toUtf8(c.text.substr(0, 40)));
        if (c.refused) {
            EXPECT_EQ(refusal([&] { parseCountryCodes(c.text); }), bad);
        } else {
            EXPECT_EQ(parseCountryCodes(c.text), c.codes);
        }
    }
}

TEST(InputRules, Ports) {
    const std::wstring label = L"The SOCKS5 port";
    struct Case {
        const wchar_t* text;
        int port;  // 0: refused
        const char* message;
    };
    // There are two messages. Text that is not a short run of ASCII digits is no number, and six
    // digits already count as that; five digits or fewer that fall outside the range get the other
    // message, so 0443 is read as 443 and refused as too low.
    const Case cases[] = {
        {L"9050", 9050, ""},
        {L"1024", 1024, ""},
        {L"65535", 65535, ""},
        {L"0443", 0, "The SOCKS5 port must be between 1024 and 65535."},
        {L"65536", 0, "The SOCKS5 port must be between 1024 and 65535."},
        {L"00000", 0, "The SOCKS5 port must be between 1024 and 65535."},
        {L"123456", 0, "The SOCKS5 port must be a number between 1024 and 65535."},
        {L"90 50", 0, "The SOCKS5 port must be a number between 1024 and 65535."},
        {L"", 0, "The SOCKS5 port must be a number between 1024 and 65535."},
        {L"-9050", 0, "The SOCKS5 port must be a number between 1024 and 65535."},
        {L"\uff19\uff10\uff15\uff10", 0, "The SOCKS5 port must be a number between 1024 and 65535."},  // full-width digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        // Zero can mark a refusal because no accepted port is below 1024.
        if (c.port) {
            EXPECT_EQ(parsePort(c.text, label), c.port);
        } else {
            EXPECT_EQ(refusal([&] { parsePort(c.text, label); }), c.message);
        }
    }
}

TEST(InputRules, ExactPathHops) {
    const std::string bad = "An exact circuit path must contain 2\u20137 items.";
    struct Case {
        const char* path;
        int chip;
        int hops;  // 0: refused
    };
    // With an empty path the chip decides, as its index plus 2: chip 5 gives 7 hops and chip 6
    // would give 8, which is refused. Otherwise the items are counted and the chip is ignored,
    // with commas, blanks and line breaks as separators; a list holding only NL counts 1 and is
    // refused.
    const Case cases[] = {
        {"", 1, 3},
        {"", 0, 2},
        {"", 5, 7},
        {"NL,DE", 1, 2},
        {"NL, DE ,\tFR\r\nSE", 0, 4},
        {",,NL,,", 3, 0},
        {"A B C D E F G H", 1, 0},
        {"A B C D E F G", 1, 7},
        {"", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.hops) {
            EXPECT_EQ(exactPathHops(c.path, c.chip), c.hops);
        } else {
            EXPECT_EQ(refusal([&] { exactPathHops(c.path, c.chip); }), bad);
        }
    }
}

TEST(InputRules, ProfileAndThemeKeys) {
    EXPECT_EQ(kPresetSliders[0], std::make_pair(0, 0));
    EXPECT_EQ(kPresetSliders[1], std::make_pair(55, 45));
    EXPECT_EQ(kPresetSliders[3], std::make_pair(0, 100));
    EXPECT_EQ(presetIndexOfKey("manual"), 7);
    EXPECT_EQ(presetIndexOfKey("single_country"), 5);
    // The key advanced has a label of its own but shares index 0 with unknown keys, so the index
    // cannot tell them apart. Keys are case-sensitive.
    EXPECT_EQ(presetIndexOfKey("advanced"), 0);
    EXPECT_EQ(presetIndexOfKey("Privacy"), 0);
    EXPECT_EQ(presetLabel("advanced"), L"Exact path");
    EXPECT_EQ(presetLabel("privacy"), L"Safety & diversity");
    EXPECT_EQ(presetLabel("manual"), L"Manual countries");
    EXPECT_EQ(presetLabel("nonsense"), L"Tor default");
    EXPECT_EQ(themeIndexOfKey("system"), 0);
    EXPECT_EQ(themeIndexOfKey("light"), 1);
    // Unknown theme keys and indexes outside the list fall back to dark.
    EXPECT_EQ(themeIndexOfKey("Light"), 2);
    EXPECT_EQ(themeIndexOfKey(""), 2);
    EXPECT_STREQ(themeKeyOfIndex(0), "system");
    EXPECT_STREQ(themeKeyOfIndex(1), "light");
    EXPECT_STREQ(themeKeyOfIndex(-1), "dark");
}

TEST(InputRules, ActiveRouteLineAndPickerItems) {
    EXPECT_EQ(activeRouteText(Json::object(), false), L"Active: Tor default");
    EXPECT_EQ(activeRouteText(Json{{"preset", "advanced"}, {"hops", 4}}, true),
              L"Active: Exact path  \u00b7  4 hops  \u00b7  draft not applied");
    // The hop count is printed as stored, without a range check. A preset that is not a string
    // reads as the Tor default.
    EXPECT_EQ(activeRouteText(Json{{"preset", "advanced"}, {"hops", 9}}, false), L"Active: Exact path  \u00b7  9 hops");
    EXPECT_EQ(activeRouteText(Json{{"preset", 5}}, false), L"Active: Tor default");
    EXPECT_EQ(countryPickerItem("de"), L"DE \u2014 Germany");
    EXPECT_EQ(countryPickerItem("XX"), L"XX");
}

TEST(InputRules, CountryAvailability) {
    // The lower-case code and the number in the exit list are deliberate: codes must match in
    // either case, and an entry that is not a string must do no harm.
    const Json available = {{"entry", {"DE", "NL"}}, {"middle", Json::array()}, {"exit", {"de", 5}}};
    const std::string hint = "\nPick a country from the list, or press Refresh to reload the latest Tor consensus.";
    EXPECT_EQ(refusal([&] { checkCountryAvailability(available, {{"entry", {"nl"}}, {"exit", {"DE"}}}); }), "");
    // An empty list for a position, or no availability data at all, means that nothing is known,
    // so any country passes.
    EXPECT_EQ(refusal([&] { checkCountryAvailability(available, {{"middle", {"ZZ"}}}); }), "");
    EXPECT_EQ(refusal([&] { checkCountryAvailability(Json(), {{"exit", {"JP"}}}); }), "");
    EXPECT_EQ(refusal([&] { checkCountryAvailability(available, {{"exit", {"JP"}}}); }),
              "Japan has no usable exit relay right now." + hint);
    // Each country at fault gets its own line, entry before exit even though exit is given first
    // here, and the hint follows once at the end.
    EXPECT_EQ(refusal([&] { checkCountryAvailability(available, {{"exit", {"JP"}}, {"entry", {"FR"}}}); }),
              "France has no usable entry guard right now.\nJapan has no usable exit relay right now." + hint);
}

}  // namespace
}  // namespace ombrix
