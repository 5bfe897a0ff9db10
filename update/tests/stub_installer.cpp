// Stands in for a downloaded installer in the tests: records the command line it was started with
// beside itself ("<program>.cmdline.txt") and prints what its access token allows.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// "integrity=<RID of the mandatory label> admins=<enabled|denyonly|absent>".
std::string tokenReport() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "token=unreadable";
    std::string report = "integrity=";
    unsigned char buffer[512];
    DWORD size = 0;
    // The call fills the buffer with a TOKEN_MANDATORY_LABEL followed by the SID that its
    // Label.Sid points to, so the buffer must outlive every use of label.
    if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
        auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer);
        // The integrity RID is the SID's last sub-authority: S-1-16-12288 has one, so index 0 is
        // read and the report says "integrity=12288".
        DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
        report += std::to_string(*GetSidSubAuthority(label->Label.Sid, count - 1));
    } else {
        report += "unknown";
    }
    // "absent" is the default answer and stays when the group is not listed or the list cannot be
    // read. The loop below cuts exactly these six letters off the end, so nothing may be appended
    // in between.
    report += " admins=absent";
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
    std::string groups(65536, '\0');
    if (admins && GetTokenInformation(token, TokenGroups, groups.data(), static_cast<DWORD>(groups.size()), &size)) {
        auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < list->GroupCount; ++i) {
            if (!EqualSid(list->Groups[i].Sid, admins)) continue;
            report.resize(report.size() - 6);
            // A deny-only group can refuse access but never grant it, as with an administrator's
            // unelevated token under UAC.
            report += (list->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) ? "denyonly" : "enabled";
        }
    }
    if (admins) FreeSid(admins);
    CloseHandle(token);
    return report;
}

}  // namespace

int wmain() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    // A path that does not fit is truncated and returns the full buffer size, so both failure and
    // truncation end here, before a record could be written under a wrong name.
    if (n == 0 || n >= 32768) return 2;
    std::wstring record = std::wstring(path, n) + L".cmdline.txt";
    const wchar_t* line = GetCommandLineW();
    HANDLE file = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // Raw UTF-16 code units, without byte order mark or terminating null: a 10-unit command
        // line makes a 20-byte file.
        WriteFile(file, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
        CloseHandle(file);
    }
    std::printf("%s\n", tokenReport().c_str());
    return 0;
}
