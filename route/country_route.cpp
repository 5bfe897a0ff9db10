/*
 * Turns a caller's JSON choice of countries per hop into a canonical route, and a list of codes
 * into the quoted node list Tor's configuration takes. Normalizing comes first: it does the
 * checking, and the formatter writes codes out as they are.
 */
#include "route/country_route.h"

#include <stdexcept>

#include "route/microdescriptor.h"
#include "route/text_helpers.h"

namespace ombrix {

Json emptyRoute() {
    return Json{{"entry", Json::array()}, {"middle", Json::array()}, {"exit", Json::array()}};
}

// Builds on an empty route, so the result has exactly the three keys and any other key of the
// input is dropped. The first bad list or code throws, and no partial route is returned.
Json normalizeCountryRoute(const Json& route) {
    if (!route.is_object()) throw std::runtime_error("Route must be an object.");
    Json result = emptyRoute();
    for (const char* key : {"entry", "middle", "exit"}) {
        const auto found = route.find(key);
        // A missing key means no countries for that hop, but a key that is present with null is
        // not an array and is refused below.
        const Json list = found == route.end() ? Json::array() : *found;
        // The limit applies before duplicates are removed, so 65 copies of one code are refused
        // too. It also keeps the duplicate scan below short.
        if (!list.is_array() || list.size() > 64) {
            throw std::runtime_error("Country lists must contain at most 64 country codes.");
        }
        Json& codes = result[key];
        for (const Json& element : list) {
            if (!element.is_string()) throw std::runtime_error("A country code must contain two letters.");
            // Trimming and upper-casing come before the check and the comparison, so " de " is
            // accepted as "DE" and counts as a repeat of it.
            const std::string code = toUpperAscii(trimmed(element.get_ref<const std::string&>()));
            if (!isCountryCode(code)) throw std::runtime_error("Invalid country code: " + code);
            bool seen = false;
            for (const Json& taken : codes) seen = seen || taken.get_ref<const std::string&>() == code;
            // The first occurrence keeps its place: "de", "NL", "DE" becomes "DE", "NL".
            if (!seen) codes.push_back(code);
        }
    }
    return result;
}

// DE and NL give "{DE},{NL}" with the double quotes included, and an empty list gives just the two
// quotes. Nothing is escaped, so the codes must already be validated; an element that is not a
// string throws.
std::string torNodeList(const Json& codes) {
    std::string list = "\"";
    bool first = true;
    for (const Json& code : codes) {
        if (!first) list += ',';
        first = false;
        list += '{';
        list += code.get<std::string>();
        list += '}';
    }
    list += '"';
    return list;
}

}  // namespace ombrix
