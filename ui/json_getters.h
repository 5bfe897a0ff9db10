#pragma once
// Tolerant readers of snapshot members. A missing member, a member of another JSON type or a
// value that is not an object all give the fallback, so a partial snapshot never fails.
// Window-free; any thread.
#include <string>

#include "common/json.h"

namespace ombrix {

bool jsonBool(const Json& value, const char* key, bool fallback);
// Any JSON number, truncated toward zero and saturated to the int range (NaN gives the fallback).
int jsonInt(const Json& value, const char* key, int fallback);
double jsonNumber(const Json& value, const char* key);  // 0.0 when missing
std::string jsonString(const Json& value, const char* key, const std::string& fallback);
// The member itself, not a copy (an empty array or object when missing): the result lives as long
// as `value`, so bind it to a reference only when `value` outlives the reference.
const Json& jsonArray(const Json& value, const char* key);
const Json& jsonObject(const Json& value, const char* key);

// The string elements of an array, converted from UTF-8 and joined by the separator, which goes
// before an element only when the text so far is not empty; other elements are skipped.
std::wstring joinStrings(const Json& value, const std::wstring& separator);

// A double truncated toward zero and saturated to the int range; NaN gives the fallback.
int saturatedInt(double number, int fallback);

}  // namespace ombrix
