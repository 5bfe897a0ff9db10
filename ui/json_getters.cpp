/*
 * Turns members of a parsed JSON value into plain C++ values without failing: each getter looks
 * its member up through one shared helper that answers null for a missing key or a non-object,
 * then checks the JSON type and falls back when it does not fit.
 */
#include "ui/json_getters.h"

#include <climits>
#include <cmath>

#include "common/text.h"

namespace ombrix {

namespace {

const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

int saturatedInt(double number, int fallback) {
    // The range is tested before the cast because converting a double outside int's range is
    // undefined; 1e12 gives INT_MAX and -2.7 gives -2.
    if (std::isnan(number)) return fallback;
    if (number >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (number <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(number);
}

bool jsonBool(const Json& value, const char* key, bool fallback) {
    const Json* m = member(value, key);
    return m && m->is_boolean() ? m->get<bool>() : fallback;
}

int jsonInt(const Json& value, const char* key, int fallback) {
    const Json* m = member(value, key);
    return m && m->is_number() ? saturatedInt(m->get<double>(), fallback) : fallback;
}

double jsonNumber(const Json& value, const char* key) {
    const Json* m = member(value, key);
    return m && m->is_number() ? m->get<double>() : 0.0;
}

std::string jsonString(const Json& value, const char* key, const std::string& fallback) {
    const Json* m = member(value, key);
    return m && m->is_string() ? m->get<std::string>() : fallback;
}

const Json& jsonArray(const Json& value, const char* key) {
    // Static, so the reference returned for a missing member stays valid after the call.
    static const Json empty = Json::array();
    const Json* m = member(value, key);
    return m && m->is_array() ? *m : empty;
}

const Json& jsonObject(const Json& value, const char* key) {
    static const Json empty = Json::object();
    const Json* m = member(value, key);
    return m && m->is_object() ? *m : empty;
}

std::wstring joinStrings(const Json& value, const std::wstring& separator) {
    std::wstring out;
    if (!value.is_array()) return out;
    for (const Json& element : value) {
        if (!element.is_string()) continue;
        // Tests the text, not the position: ["", "a"] gives "a" with no separator in front.
        if (!out.empty()) out += separator;
        out += fromUtf8(element.get_ref<const std::string&>());
    }
    return out;
}

}  // namespace ombrix
