#pragma once
// The per-user Task Scheduler task that starts the installed program with administrator rights,
// the elevation status the Settings page shows, and the relaunch through the elevation prompt.
// Everything here runs in the single-threaded COM apartment of the program entry.
#include "common/elevation.h"  // isElevated, isInstalledCopy

#include <cstdint>
#include <stdexcept>
#include <string>

struct ITaskFolder;
struct IRegisteredTask;

namespace ombrix::update {

struct ElevationStatus {
    bool elevated = false;    // the process runs elevated
    bool taskReady = false;   // this user's task exists, is enabled and starts this very program
    bool canElevate = false;  // canOfferElevation said yes
    std::wstring reason;      // why elevation cannot be offered; empty when it can
};

bool canOfferElevation(std::wstring& reason);
std::wstring currentUserSid();  // empty on failure
std::wstring ownExePath();       // the program's full path; empty when it cannot be read whole

void registerElevatedTask();         // throws std::runtime_error with the user's sentence
void removeElevatedTask();           // a missing task counts as removed; throws
int removeAllElevatedTasks();        // every user's task of this program; throws when unlisted
bool runElevatedTask(const std::wstring& argument);  // never throws
ElevationStatus elevationStatus();   // never throws

// Starts the program again through the "runas" prompt. With wait, true only when it ended within
// 30 s with exit code 0. error: 1223 when the prompt was declined, 31 for a failed or late run.
bool relaunchAsAdmin(const std::wstring& arguments, bool wait, std::uint32_t& error);

// The root folder "\" of the Task Scheduler (the caller releases it); throws.
ITaskFolder* connectTaskService();
// message + ": " + windowsErrorText(code), as UTF-8.
std::runtime_error windowsFailure(const std::wstring& message, std::uint32_t code);

// The Task Scheduler steps behind the calls above, for any user and program path (the calls
// above add their rules and use this user and this program). All throw on a task-service failure.
void registerTaskDefinition(const std::wstring& sid, const std::wstring& programPath);
void removeTaskOf(const std::wstring& sid);  // a missing task counts as removed
bool isTaskReady(const std::wstring& sid, const std::wstring& programPath);

std::wstring elevatedTaskName(const std::wstring& sid);
std::wstring elevatedTaskSddl(const std::wstring& sid);
std::wstring elevatedTaskXml(const std::wstring& sid, const std::wstring& programPath);
std::wstring xmlEscape(const std::wstring& text);
std::wstring taskExecPath(IRegisteredTask* task);  // empty on failure
bool equalsNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace ombrix::update
