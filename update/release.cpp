/*
 * Asks the update server for its current release and decides whether it is newer than the running
 * program. check() fetches a one-line text, and evaluateResponse() turns the transfer error, HTTP
 * status and body into a state and a message. parseReleaseInfo() accepts the line only if its four
 * fields pass the validators, which install() applies again. The skipped version is stored per
 * user in the registry and has no influence on check().
 */
#include "update/release.h"

#include "common/build_config.h"
#include "update/http_client.h"

#include <windows.h>

#include <vector>

namespace ombrix::update {

namespace {

constexpr std::uint64_t kReleaseLineCap = 65536;
// Keeps long digit runs from overflowing 64 bits: a part never exceeds this before the next digit,
// and ten times it plus 9 still fits. Parts above the ceiling compare as equal.
constexpr std::uint64_t kPartCeiling = 1000000000;
const wchar_t* const kSkippedKey = L"Software\\Ombrix";
const wchar_t* const kSkippedValue = L"SkippedVersion";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Starts with one empty field, so n colons always give n + 1 fields and empty ones are kept:
// "a::b" yields "a", "" and "b".
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

std::wstring fileTimeNowText() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return std::to_wstring((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Accepts exactly three non-empty digit groups, such as "1.10.0". A dot needs a digit before it,
// which rejects ".1.2" and "1..2", and a third dot is refused.
bool isValidVersion(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    int dots = 0;
    bool partNonEmpty = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            partNonEmpty = true;
        } else if (c == '.' && partNonEmpty && dots < 2) {
            ++dots;
            partNonEmpty = false;
        } else {
            return false;
        }
    }
    // Rejects what the loop lets through: "1.2" has one dot, and "1.2." ends in an empty part.
    return dots == 2 && partNonEmpty;
}

bool isValidSha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!isHexDigit(c)) return false;
    return true;
}

// Without slashes, backslashes or colons the name stays inside the update folder, and it needs no
// escaping in the URL.
bool isValidArtifactName(const std::string& text) {
    if (text.empty() || text.size() > 160) return false;
    if (text.find("..") != std::string::npos) return false;
    for (char c : text) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Compares by number, not by text: "1.10.0" is above "1.9.0" because 10 > 9. Text that is not a
// valid version counts as 0.0.0.
int compareVersions(const std::string& a, const std::string& b) {
    auto partsOf = [](const std::string& text) {
        std::uint64_t parts[3] = {0, 0, 0};
        if (isValidVersion(text)) {
            int index = 0;
            for (char c : text) {
                if (c == '.') {
                    ++index;
                } else {
                    std::uint64_t next = parts[index] * 10 + static_cast<std::uint64_t>(c - '0');
                    parts[index] = next > kPartCeiling ? kPartCeiling : next;
                }
            }
        }
        return std::vector<std::uint64_t>(parts, parts + 3);
    };
    auto left = partsOf(a);
    auto right = partsOf(b);
    for (int i = 0; i < 3; ++i) {
        if (left[i] < right[i]) return -1;
        if (left[i] > right[i]) return 1;
    }
    return 0;
}

// Expects version:force:hash:artifact, for example "1.4.2:0:", 64 hex digits, then ":setup.exe".
// out is written only after every check has passed, so a failure leaves it unchanged.
bool parseReleaseInfo(const std::string& body, Release& out) {
    std::string text = body;
    // Drops a UTF-8 byte order mark, which would otherwise make the version invalid.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // Only the first line counts; a body that begins with a line break therefore fails on its
    // field count.
    size_t lineEnd = text.find_first_of("\r\n");
    if (lineEnd != std::string::npos) text.resize(lineEnd);
    std::vector<std::string> fields = splitFields(text);
    if (fields.size() != 4) return false;
    if (fields[1] != "0" && fields[1] != "1") return false;
    if (!isValidVersion(fields[0])) return false;
    std::string hash = fields[2];
    for (char& c : hash)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!isValidSha256(hash)) return false;
    if (!isValidArtifactName(fields[3])) return false;
    out.version = fields[0];
    out.force = fields[1] == "1";
    out.sha256 = hash;
    out.artifact = fields[3];
    return true;
}

std::wstring widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // Goes through unsigned char because a signed char above 127 would be sign-extended to a wrong
    // character. Each byte becomes one character, which suits the ASCII-only release fields.
    for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// The order matters: after a transfer error the status means nothing, and the body is parsed only
// for status 200.
CheckResult evaluateResponse(const std::wstring& error, std::uint32_t status, const std::string& body) {
    CheckResult result;
    if (!error.empty()) {
        result.message = L"Could not reach the update server: " + error;
    } else if (status == 404) {
        result.message = L"No release is published on the update server yet.";
    } else if (status != 200) {
        result.message = L"The update server answered HTTP " + std::to_wstring(status) + L".";
    } else if (!parseReleaseInfo(body, result.release)) {
        result.release = Release{};
        result.message = L"The update information on the server is not valid.";
    } else if (compareVersions(result.release.version, kVersion) > 0) {
        result.state = 2;
        result.message = L"Version " + widen(result.release.version) + L" is available (you have " + widen(kVersion) +
                         L").";
    } else {
        // Also reached when the server lists an older version than the running one, so no
        // downgrade is offered.
        result.state = 1;
        result.message = L"You have the latest version (" + widen(kVersion) + L").";
    }
    return result;
}

CheckResult check(const std::wstring& downloadBase) {
    // Sends no request; the refusal takes the same route as a transfer error and gets its message
    // prefix.
    if (downloadBase.rfind(L"https://", 0) != 0)
        return evaluateResponse(L"The update server address is not secure (https).", 0, {});
    std::wstring url = downloadBase + L"Ombrix.txt?nocache=" + fileTimeNowText();
    std::string body;
    std::uint32_t status = 0;
    std::wstring error = httpGet(url, kReleaseLineCap, body, status);
    return evaluateResponse(error, status, body);
}

CheckResult check() { return check(widen(kDownloadBase)); }

void saveSkippedVersion(const std::string& version) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSkippedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    std::wstring wide = widen(version);
    // The size is in bytes and includes the terminator: "1.2.3" takes (5 + 1) * 2 = 12.
    RegSetValueExW(key, kSkippedValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::string loadSkippedVersion() {
    wchar_t buffer[64] = {};
    DWORD bytes = sizeof buffer;
    // Any other value type, or text too long for the buffer, fails here and counts as no skipped
    // version.
    if (RegGetValueW(HKEY_CURRENT_USER, kSkippedKey, kSkippedValue, RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
        return {};
    std::string text;
    // A non-ASCII character becomes '?', which the version check below then rejects.
    for (size_t i = 0; i < 64 && buffer[i] != L'\0'; ++i)
        text += buffer[i] < 128 ? static_cast<char>(buffer[i]) : '?';
    return isValidVersion(text) ? text : std::string();
}

}  // namespace ombrix::update
