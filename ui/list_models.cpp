// The list models, kept free of list views so they are tested as tables.
#include "ui/list_models.h"

#include <cwctype>

#include "common/text.h"
#include "ui/countries.h"
#include "ui/json_getters.h"

namespace ombrix {

// Turns the JSON of the snapshot into row texts, filter decisions and signatures, without keeping
// state between calls. Circuits are tested by circuitShown and described by circuitPathText; log
// entries become LogRow values that logText joins for copying. A signature combines the data with
// the filter settings, so a caller can compare it with the previous one and skip a rebuild when
// they match. The search text has to pass through lowerCase before circuitShown, which lowers just
// its own side of the comparison.
std::string compactJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::wstring circuitPathText(const Json& circuit) {
    std::wstring text;
    for (const Json& hop : jsonArray(circuit, "path")) {
        // The arrow depends on text already written, so none leads the line.
        if (!text.empty()) text += L" \u2192 ";
        const std::string country = jsonString(hop, "country", "");
        if (!country.empty()) text += fromUtf8(country) + L" ";
        if (hop.is_object() && hop.contains("name") && hop["name"].is_string())
            text += fromUtf8(hop["name"].get<std::string>());
        else
            text += fromUtf8(jsonString(hop, "fingerprint", "").substr(0, 8));
    }
    return text;
}

std::wstring lowerCase(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool circuitShown(const Json& circuit, int filter, const std::wstring& needle) {
    const std::string status = jsonString(circuit, "status", "");
    if ((filter == 1 && status != "BUILT") || (filter == 2 && status == "BUILT")) return false;
    if (needle.empty()) return true;
    // The fields form one string, so a needle can span them: "built de" matches "7 BUILT DE
    // relayA" once that is lowered.
    std::wstring haystack =
        fromUtf8(jsonString(circuit, "id", "")) + L" " + fromUtf8(status) + L" " + circuitPathText(circuit);
    // The path text holds country codes; adding the names lets a search by country name match as
    // well.
    for (const Json& hop : jsonArray(circuit, "path")) {
        const std::string country = jsonString(hop, "country", "");
        haystack += L" " + (country.empty() ? std::wstring() : countryName(country));
    }
    return lowerCase(haystack).find(needle) != std::wstring::npos;
}

std::string circuitListSignature(const Json& circuits, const std::wstring& search, int filter) {
    return compactJson(circuits) + toUtf8(search) + std::to_string(filter);
}

std::vector<LogRow> logRowsOf(const Json& logs, int filter) {
    std::vector<LogRow> rows;
    if (!logs.is_array()) return rows;
    rows.reserve(logs.size());
    for (const Json& entry : logs) {
        // An entry without a level counts as info, so it is dropped by filters 1 and 2.
        const std::string level = jsonString(entry, "level", "info");
        if (filter == 1 && level != "warn" && level != "warning" && level != "error") continue;
        if (filter == 2 && level != "error") continue;
        rows.push_back({fromUtf8(jsonString(entry, "time", "")), fromUtf8(level), fromUtf8(jsonString(entry, "message", ""))});
    }
    return rows;
}

std::string logListSignature(const Json& logs, int filter) {
    // Just the count and the two end entries are written out, which keeps the cost low for a long
    // log. Appending changes the count or the last entry. An empty log with filter 0 gives "0::0".
    const bool any = logs.is_array() && !logs.empty();
    return std::to_string(any ? logs.size() : 0) + ":" + (any ? compactJson(logs.back()) : "") + ":" +
           (any ? compactJson(logs.front()) : "") + std::to_string(filter);
}

std::wstring logRowText(const LogRow& row) { return row.time + L" [" + row.level + L"] " + row.text; }

std::wstring logText(const std::vector<LogRow>& rows, const std::function<bool(size_t)>& take) {
    std::wstring text;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!take || take(i)) text += logRowText(rows[i]) + L"\r\n";
    return text;
}

std::string savedRouteListSignature(const Json& shown, int segment) { return compactJson(shown) + std::to_string(segment); }

// The result refers to array or to spare, so both must outlive it; a temporary must not be passed
// for either.
const Json& leadingElements(const Json& array, size_t limit, Json& spare) {
    if (array.is_array() && array.size() <= limit) return array;
    spare = array.is_array() ? Json(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(limit)) : Json::array();
    return spare;
}

}  // namespace ombrix
