// The texts of the elevated start-up task: its name, security descriptor and definition.
#include "update/elevated_task.h"

#include <windows.h>

namespace ombrix::update {

// Works character by character, so an ampersand it has just written is not escaped again. Quotes
// stay as they are, which suits element content but not attribute values.
std::wstring xmlEscape(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': escaped += L"&amp;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::wstring elevatedTaskName(const std::wstring& sid) { return L"Ombrix elevated start (" + sid + L")"; }

// Administrators and the system get full access, the user just read and execute: enough to find
// and start the task, not to change which program it runs elevated.
std::wstring elevatedTaskSddl(const std::wstring& sid) {
    return L"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;" + sid + L")";
}

std::wstring elevatedTaskXml(const std::wstring& sid, const std::wstring& programPath) {
    // Either separator counts: in "D:/Apps/Ombrix.exe" the last one is at index 7, which gives
    // "D:/Apps".
    size_t slash = programPath.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? programPath : programPath.substr(0, slash);
    const std::wstring path = xmlEscape(programPath);
    std::wstring xml;
    auto line = [&](int blanks, const std::wstring& text) {
        xml.append(static_cast<size_t>(blanks), L' ');
        xml += text;
        xml += L'\n';
    };
    line(0, L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    line(0, L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">");
    line(2, L"<RegistrationInfo>");
    line(4, L"<Author>Ombrix</Author>");
    line(4, L"<Description>Starts Ombrix with administrator rights without asking. Created by the \"Run as "
            L"administrator\" setting in Ombrix; turning that setting off removes this task.</Description>");
    line(2, L"</RegistrationInfo>");
    line(2, L"<Principals>");
    // This id must equal the Context of the Actions element below, which ties the command to this
    // account and run level.
    line(4, L"<Principal id=\"Author\">");
    line(6, L"<UserId>" + xmlEscape(sid) + L"</UserId>");
    line(6, L"<LogonType>InteractiveToken</LogonType>");
    line(6, L"<RunLevel>HighestAvailable</RunLevel>");
    line(4, L"</Principal>");
    line(2, L"</Principals>");
    line(2, L"<Settings>");
    // Lets a new start run while an earlier instance is still alive, instead of being dropped.
    line(4, L"<MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>");
    line(4, L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>");
    line(4, L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>");
    line(4, L"<AllowHardTerminate>false</AllowHardTerminate>");
    line(4, L"<StartWhenAvailable>false</StartWhenAvailable>");
    line(4, L"<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>");
    line(4, L"<IdleSettings>");
    line(6, L"<StopOnIdleEnd>false</StopOnIdleEnd>");
    line(6, L"<RestartOnIdle>false</RestartOnIdle>");
    line(4, L"</IdleSettings>");
    line(4, L"<AllowStartOnDemand>true</AllowStartOnDemand>");
    line(4, L"<Enabled>true</Enabled>");
    line(4, L"<Hidden>false</Hidden>");
    line(4, L"<RunOnlyIfIdle>false</RunOnlyIfIdle>");
    line(4, L"<WakeToRun>false</WakeToRun>");
    // Zero means no limit; without this element the scheduler ends a task after three days.
    line(4, L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>");
    // The scheduler's default of 7 would run the program below normal priority; 4 gives it normal
    // priority.
    line(4, L"<Priority>4</Priority>");
    line(2, L"</Settings>");
    line(2, L"<Actions Context=\"Author\">");
    line(4, L"<Exec>");
    // The quotes keep a path with blanks in one piece.
    line(6, L"<Command>\"" + path + L"\"</Command>");
    // The scheduler replaces $(Arg0) with the first argument of the run request. The fixed switch
    // in front makes startSwitches ignore the connect and admin switches in that argument.
    line(6, L"<Arguments>--elevated-task $(Arg0)</Arguments>");
    line(6, L"<WorkingDirectory>" + xmlEscape(folder) + L"</WorkingDirectory>");
    line(4, L"</Exec>");
    line(2, L"</Actions>");
    line(0, L"</Task>");
    return xml;
}

// Ordinal comparison does not depend on the user's language. The lengths are passed explicitly, so
// a text that is merely a prefix of the other is unequal.
bool equalsNoCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace ombrix::update
