#pragma once
// The models behind the circuits, log and saved-route lists: row texts, filters, searches and the
// signatures that decide whether a list is rebuilt. Window-free; any thread.
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "ui/countries.h"

namespace ombrix {

// One row of the virtual log list.
struct LogRow {
    std::wstring time;
    std::wstring level;
    std::wstring text;
};

// "DE relayA → NL relayB": each hop's country and name (or the first 8 characters of its fingerprint).
std::wstring circuitPathText(const Json& circuit);
// Filter 0 all, 1 built, 2 building; `needle` is lower case, empty matches every circuit.
bool circuitShown(const Json& circuit, int filter, const std::wstring& needle);
std::wstring lowerCase(std::wstring text);
std::string circuitListSignature(const Json& circuits, const std::wstring& search, int filter);

// Filter 0 all, 1 warnings and errors, 2 errors.
std::vector<LogRow> logRowsOf(const Json& logs, int filter);
std::string logListSignature(const Json& logs, int filter);
// "time [level] text"; the row of the virtual list and of the clipboard (without the line end).
std::wstring logRowText(const LogRow& row);
// Every row for which `take` is true (all when empty), each ending in CR LF.
std::wstring logText(const std::vector<LogRow>& rows, const std::function<bool(size_t)>& take = {});

std::string savedRouteListSignature(const Json& shown, int segment);

// Lists filled row by row from the snapshot show at most what the engine keeps (100 bookmarks,
// 50 recent routes, one country picker row per country of the table): a longer list in a damaged
// or hostile snapshot is cut there instead of stalling the window while rows go in one by one.
constexpr size_t kShownBookmarks = 100;
constexpr size_t kShownRecentRoutes = 50;
constexpr size_t kShownCountries = kCountryCount;

// The first `limit` elements of array: array itself when it holds no more, else a cut copy made in
// spare (an empty array for any other value). The usual list is shown without a copy.
const Json& leadingElements(const Json& array, size_t limit, Json& spare);

// The compact JSON text of a snapshot value; invalid UTF-8 is replaced, never thrown.
std::string compactJson(const Json& value);

}  // namespace ombrix
