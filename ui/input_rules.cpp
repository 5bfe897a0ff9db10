// The commands' input rules, kept apart from the controls so they are tested as tables.
#include "ui/input_rules.h"

#include <cwctype>
#include <stdexcept>

#include "common/text.h"
#include "ui/countries.h"
#include "ui/json_getters.h"
#include "ui/page_tables.h"

namespace ombrix {

// Rows follow the order of kPresets, so a profile added or moved there needs the same change here.
const std::array<std::pair<int, int>, 8> kPresetSliders = {{
    {0, 0}, {55, 45}, {100, 0}, {0, 100}, {40, 60}, {100, 0}, {55, 45}, {55, 45},
}};

namespace {

// Throws UTF-8 because an exception's text is made of bytes. Being noreturn, it lets the callers
// go on without an else branch.
[[noreturn]] void refuse(const std::wstring& message) { throw std::runtime_error(toUtf8(message)); }

bool isTrimmed(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

// Codes keep the order typed, duplicates included. One bad piece refuses the whole text, while an
// empty text gives an empty list.
std::vector<std::string> parseCountryCodes(const std::wstring& text) {
    std::vector<std::string> codes;
    size_t start = 0;
    // The bound includes size() so that the piece after a final comma is visited too: "NL," gives
    // "NL" and an empty piece, which is skipped. The last piece sets start to size() + 1, which
    // ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(L',', start);
        if (comma == std::wstring::npos) comma = text.size();
        std::wstring piece = text.substr(start, comma - start);
        start = comma + 1;
        size_t first = 0, last = piece.size();
        while (first < last && isTrimmed(piece[first])) ++first;
        while (last > first && isTrimmed(piece[last - 1])) --last;
        piece = piece.substr(first, last - first);
        if (piece.empty()) continue;
        // Cuts a picker item down to its code before the length test. "NLD" has no separator in
        // third place, stays three characters long and is refused.
        if (piece.size() > 2 && (piece[2] == L' ' || piece[2] == L'\u2014' || piece[2] == L'-')) piece.resize(2);
        if (piece.size() != 2 || !std::iswalpha(piece[0]) || !std::iswalpha(piece[1]))
            refuse(L"Use two-letter country codes separated by commas, such as NL, DE.");
        std::wstring upper{static_cast<wchar_t>(std::towupper(piece[0])), static_cast<wchar_t>(std::towupper(piece[1]))};
        codes.push_back(toUtf8(upper));
    }
    return codes;
}

// The length and digit tests come before std::stoi, which would throw its own exception on empty
// or non-numeric text; five digits also cannot overflow an int. Leading zeros pass: "01024" is
// 1024.
int parsePort(const std::wstring& text, const std::wstring& label) {
    bool digits = !text.empty() && text.size() <= 5;
    for (wchar_t c : text) digits = digits && c >= L'0' && c <= L'9';
    if (!digits) refuse(label + L" must be a number between 1024 and 65535.");
    int value = std::stoi(text);
    if (value < 1024 || value > 65535) refuse(label + L" must be between 1024 and 65535.");
    return value;
}

// Counts the starts of words, so a comma followed by a space is one gap: "a, b c" has 3 items. A
// path made of blanks alone counts 0 and is refused; it does not fall back to the chip.
int exactPathHops(const std::string& path, int hopChipIndex) {
    int hops = hopChipIndex + 2;
    if (!path.empty()) {
        hops = 0;
        bool inWord = false;
        for (char c : path) {
            bool blank = c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
            if (!blank && !inWord) ++hops;
            inWord = !blank;
        }
    }
    if (hops < 2 || hops > 7) refuse(L"An exact circuit path must contain 2\u20137 items.");
    return hops;
}

const char* themeKeyOfIndex(int index) { return index == 0 ? "system" : index == 1 ? "light" : "dark"; }

// Unknown keys land on 2, "dark", in agreement with themeIsDark.
int themeIndexOfKey(const std::string& key) { return key == "system" ? 0 : key == "light" ? 1 : 2; }

int presetIndexOfKey(const std::string& key) {
    for (size_t row = 0; row < kPresets.size(); ++row)
        if (key == kPresets[row].key) return static_cast<int>(row);
    return 0;
}

std::wstring presetLabel(const std::string& key) {
    if (key == "advanced") return L"Exact path";
    for (const PresetInfo& preset : kPresets)
        if (key == preset.key) return preset.longLabel;
    return L"Tor default";
}

// A route without a preset reads as "tor_default". The hop count appears for "advanced" alone,
// with 3 when the route gives none.
std::wstring activeRouteText(const Json& route, bool draftDirty, bool settingsUnread) {
    const std::string key = jsonString(route, "preset", "tor_default");
    std::wstring text = (settingsUnread ? L"Default shown, saved route unread: " : L"Active: ") + presetLabel(key);
    if (key == "advanced") text += L"  \u00b7  " + std::to_wstring(jsonInt(route, "hops", 3)) + L" hops";
    if (draftDirty) text += L"  \u00b7  draft not applied";
    return text;
}

std::wstring countryPickerItem(const std::string& code) {
    std::string upper = code;
    // Changes a to z by hand, independent of the locale, so the lookup below and the shown text
    // use the same code.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::wstring item = fromUtf8(upper);
    if (countryIndex(upper) >= 0) item += L" \u2014 " + countryName(upper);
    return item;
}

namespace {

bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Gathers the misses of all three positions before refusing, so the user sees them in one message.
// With exits DE and NL available and "nl" and "FR" requested, "nl" matches regardless of case and
// FR gives one line.
void checkCountryAvailability(const Json& available, const Json& request) {
    static const std::pair<const char*, const wchar_t*> kPositions[] = {
        {"entry", L"entry guard"}, {"middle", L"middle relay"}, {"exit", L"exit relay"}};
    std::wstring message;
    for (const auto& [position, role] : kPositions) {
        const Json& list = jsonArray(available, position);
        // An empty list says nothing about which countries have relays, so it must not refuse the
        // request.
        if (list.empty()) continue;
        for (const Json& wanted : jsonArray(request, position)) {
            if (!wanted.is_string()) continue;
            const std::string code = wanted.get<std::string>();
            bool found = false;
            for (const Json& have : list) found = found || (have.is_string() && sameIgnoringAsciiCase(have.get<std::string>(), code));
            if (found) continue;
            if (!message.empty()) message += L"\n";
            message += countryName(code) + L" has no usable " + role + L" right now.";
        }
    }
    if (!message.empty())
        refuse(message + L"\nPick a country from the list, or press Refresh to reload the latest Tor consensus.");
}

}  // namespace ombrix
