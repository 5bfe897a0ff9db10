// ManagedProcess and runProcessCapture against the scripted fake tor.exe.
#include "engine/managed_process.h"

#include "common/text.h"
#include "common/win_handle.h"
#include "engine/tests/engine_test_support.h"
#include "tests/support/test_env.h"

#include "tests/support/error_text.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using test::fakeTorProgram;

// Everything the child writes until it ends (bounded by the test time-out).
std::string collectUntilExit(ManagedProcess& child, int timeoutMs = 20000) {
    // The child has to be read while it runs: once the pipe's buffer is full, its next write
    // blocks and it would never end. The deadline stops a child that hangs from holding the loop
    // for longer than timeoutMs.
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (child.isRunning() && std::chrono::steady_clock::now() < deadline) {
        output += child.readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child can still write between the last read in the loop and its end, so the rest of the
    // pipe is taken here, up to 64 MiB (64 << 20 bytes).
    drainOutput(child, output, 64u << 20);
    return output;
}

// Returns what follows the prefix on each line that starts with it, in output order. The match is
// anchored, so "ARG " does not pick up a "WARG " line.
std::vector<std::string> linesWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed alone, so the carriage return of a Windows line end
        // would otherwise stay in the value and break the comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// Turns pairs of hex digits into bytes: "4142" gives "AB". The test i + 1 < size copes with empty
// text and leaves out an odd last digit; a pair that does not begin with a hex digit makes stoi
// throw.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Waits up to five seconds, because a process that was just told to end may need a moment before
// its handle is signalled.
bool processEnded(DWORD pid) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) return true;  // gone already
    return WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

// Ids of this program's children that run the fake tor.exe.
std::vector<DWORD> fakeTorChildren() {
    std::vector<DWORD> found;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first, and the list would
    // then stay empty.
    entry.dwSize = sizeof entry;
    // A process must match both by parent id and by program name. The name is compared without
    // regard to case, as Windows does with file names.
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            _wcsicmp(entry.szExeFile, fakeTorProgram().filename().c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    return found;
}

TEST(QuoteArgument, RoundTripsThroughBothParsers) {
    struct Case {
        const wchar_t* argument;
        const wchar_t* quoted;
    };
    const Case cases[] = {
        {L"plain", L"\"plain\""},
        {L"with blank", L"\"with blank\""},
        {L"", L"\"\""},
        {L"C:\\Tor Files\\", L"\"C:\\Tor Files\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
        {L"a\\\\b", L"\"a\\\\b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"\\\\server\\share\\x", L"\"\\\\server\\share\\x\""},
        {L"\u00e9t\u00e9 \u65e5\u672c", L"\"\u00e9t\u00e9 \u65e5\u672c\""},
    };
    // The first argument tells the scripted child what to do; the cases follow it in table order,
    // so a single launch checks them all.
    std::vector<std::wstring> arguments = {L"args"};
    for (const auto& c : cases) {
        EXPECT_EQ(quoteArgument(c.argument), c.quoted) << toUtf8(c.argument);
        arguments.push_back(c.argument);
    }

    ManagedProcess child;
    child.launch(fakeTorProgram().native(), arguments, fs::current_path());
    const std::string output = collectUntilExit(child);
    // The child reports its arguments under two prefixes and in hex, so quotes, tabs and non-ASCII
    // characters come back unharmed by the line-based output.
    for (const char* parser : {"ARG ", "WARG "}) {
        auto seen = linesWith(output, parser);
        // Ten cases make twelve lines. This has to be an ASSERT, since the indexing below would
        // run past the end of a shorter list.
        ASSERT_EQ(seen.size(), std::size(cases) + 2) << parser << output;  // program name and "args" first
        EXPECT_EQ(unhex(seen[0]), pathToUtf8(fakeTorProgram())) << parser;
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(unhex(seen[i + 2]), toUtf8(cases[i].argument)) << parser << " case " << i;
    }
}

TEST(ManagedProcess, StandardInputIsAtEndOfFile) {
    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"stdin"}, fs::current_path());
    const std::string output = collectUntilExit(child);
    // NUL is a character device, so its type differs from that of a pipe or a disk file. The
    // end-of-file check below then shows that a read returns at once instead of waiting for input.
    EXPECT_NE(output.find("STDIN TYPE " + std::to_string(FILE_TYPE_CHAR)), std::string::npos) << output;
    EXPECT_NE(output.find("STDIN EOF"), std::string::npos) << output;
}

// An inheritable event of ours is invisible to the child: only NUL and the pipe are passed on.
TEST(ManagedProcess, ChildInheritsOnlyInputAndPipe) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The event is manual-reset, so a successful wait does not clear it and it stays signalled
    // until ResetEvent.
    UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    // An inherited handle has the same value in the child as in the parent, so the number can be
    // handed over on the command line.
    const std::wstring value = std::to_wstring(reinterpret_cast<uintptr_t>(event.get()));

    // The probe works: a child that inherits everything can signal the event.
    {
        // CreateProcessW may write to the command line it is given, so it needs a modifiable
        // string of its own, not a literal.
        std::wstring commandLine = quoteArgument(fakeTorProgram().native()) + L" signal " + value;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(fakeTorProgram().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
        UniqueHandle process(info.hProcess), thread(info.hThread);
        WaitForSingleObject(process.get(), 20000);
        ASSERT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0) << "an inheriting child reaches the event";
        // Without this reset the signal of the first child would still be there at the last check
        // and look like one from the second.
        ResetEvent(event.get());
    }

    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"signal", value}, fs::current_path());
    const std::string output = collectUntilExit(child);
    EXPECT_NE(output.find("SIGNAL FAILED"), std::string::npos) << output;
    // The child's own report is not enough: the untouched event proves that nothing was signalled
    // through the handle.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ManagedProcess, ClosingTheJobEndsGrandchildren) {
    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"grandchild", L"hang"}, fs::current_path());
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The grandchild's id is known only from the child's output, and the child does not end by
    // itself here, so the loop waits for the line instead of for the exit.
    while (linesWith(output, "GRANDCHILD ").empty() && std::chrono::steady_clock::now() < deadline) {
        output += child.readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto pids = linesWith(output, "GRANDCHILD ");
    ASSERT_EQ(pids.size(), 1u) << output;
    const DWORD grandchild = static_cast<DWORD>(std::stoul(pids[0]));
    // The handle is opened while the grandchild runs. It keeps the process object alive, so the
    // later wait refers to this very process even if its id is used again.
    UniqueHandle watched(OpenProcess(SYNCHRONIZE, FALSE, grandchild));
    ASSERT_TRUE(watched) << "grandchild " << grandchild << " runs";
    // A wait of zero milliseconds only asks for the state: the time-out means it still runs, so
    // its end below can be put down to close().
    EXPECT_EQ(WaitForSingleObject(watched.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    child.close();
    EXPECT_EQ(WaitForSingleObject(watched.get(), 5000), WAIT_OBJECT_0) << "the grandchild ended with the job";
    EXPECT_EQ(child.process, nullptr);
    EXPECT_EQ(child.job, nullptr);
    EXPECT_EQ(child.output, nullptr);
    EXPECT_EQ(child.processId, 0u);
}

// 3221225477 is 0xC0000005, the access violation status, and lies above the largest signed 32-bit
// number. Read as signed it would print as -1073741819. One child returns it as a plain exit code,
// the other by crashing.
TEST(ManagedProcess, ExitCodesAreUnsignedAndKeptAfterExit) {
    for (const std::wstring& step : {std::wstring(L"exit 3221225477"), std::wstring(L"crash")}) {
        ManagedProcess child;
        // Splits the step at its first blank into command and argument. "crash" has no blank, so
        // find returns npos and substr takes the whole text.
        std::vector<std::wstring> arguments = {step.substr(0, step.find(L' '))};
        if (step.find(L' ') != std::wstring::npos) arguments.push_back(step.substr(step.find(L' ') + 1));
        child.launch(fakeTorProgram().native(), arguments, fs::current_path());
        collectUntilExit(child);
        EXPECT_FALSE(child.isRunning());
        EXPECT_NE(child.process, nullptr) << "the record keeps the ended child until close";
        EXPECT_EQ(child.exitCode(), 3221225477u) << toUtf8(step);
        EXPECT_EQ(std::to_string(child.exitCode()), "3221225477");
    }
}

TEST(ManagedProcess, RunningChildReportsStillActive) {
    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"hang"}, fs::current_path());
    EXPECT_TRUE(child.isRunning());
    // Windows reports STILL_ACTIVE (259) as the exit code of a process that has not ended, and the
    // record passes it on unchanged.
    EXPECT_EQ(child.exitCode(), static_cast<std::uint32_t>(STILL_ACTIVE));
    EXPECT_NE(child.processId, 0u);
}

TEST(ManagedProcess, LaunchFailureNamesTheFileAndLeavesTheRecordIdle) {
    // The existing folder matters for the expected text: a missing file gives Windows error 2, a
    // missing folder would give error 3.
    const fs::path missing = test::testTmpDir() / L"tor.exe";  // the folder exists, the file does not
    ManagedProcess child;
    // The record already holds a running child when the failing launch comes, so the test also
    // covers what happens to that child.
    child.launch(fakeTorProgram().native(), {L"hang"}, fs::current_path());
    // The id must be saved now, because the failed launch sets processId back to 0.
    const DWORD previous = child.processId;
    try {
        child.launch(missing.native(), {L"-f", L"torrc"}, fs::current_path());
        FAIL() << "launch succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot launch tor.exe (Windows error 2)");
    }
    EXPECT_EQ(child.process, nullptr);
    EXPECT_EQ(child.output, nullptr);
    EXPECT_EQ(child.job, nullptr);
    EXPECT_EQ(child.processId, 0u);
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.exitCode(), 0u);
    EXPECT_EQ(child.readAvailable(), "");
    EXPECT_TRUE(processEnded(previous)) << "the earlier child ended before the new launch";
}

TEST(ManagedProcess, IdleAndDrainedRecordsReadNothing) {
    ManagedProcess idle;
    EXPECT_EQ(idle.readAvailable(), "");
    idle.close();  // harmless

    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"print", L"one line"}, fs::current_path());
    EXPECT_EQ(trim(collectUntilExit(child)), "one line");
    EXPECT_EQ(child.readAvailable(), "") << "writer gone and pipe empty";
}

// One read call returns about 256 KiB; what a child left behind when it ended must all be read.
TEST(ManagedProcess, OutputLeftAfterExitIsReadToTheEnd) {
    ManagedProcess child;
    child.launch(fakeTorProgram().native(), {L"flood", L"800000"}, fs::current_path());
    // The wait succeeds only if the pipe can hold all 800000 bytes unread; otherwise the child
    // would block in a write and never reach its end.
    ASSERT_EQ(WaitForSingleObject(child.process, 20000), WAIT_OBJECT_0);  // nothing read while it ran
    std::string first = child.readAvailable();
    // The bound fits a call that goes on reading while it has less than 262144 bytes and takes up
    // to 16384 at a time: at most 278527, so one call cannot return all 800000.
    EXPECT_LE(first.size(), 262143u + 16384u);
    std::string output = first;
    drainOutput(child, output, 1048576);
    EXPECT_EQ(output.size(), 800000u);
}

TEST(RunProcessCapture, ReturnsTheWholeOutputOfASuccess) {
    // The last argument is the time-out in seconds. 800000 bytes stay under the output limit that
    // the 1100000 bytes in FailureTexts exceed.
    const std::string output = runProcessCapture(fakeTorProgram().native(), {L"flood", L"800000", L"exit", L"0"}, 15);
    EXPECT_EQ(output.size(), 800000u);
}

TEST(RunProcessCapture, FailureTexts) {
    struct Case {
        std::vector<std::wstring> arguments;
        int timeout;
        const char* message;
    };
    // Output of nothing but white space counts as none and gives the general text; other output is
    // trimmed and becomes the message. Too much output is an error even when the child exits with
    // 0, and the 30 seconds leave room for the limit to be reached before the time-out.
    const Case cases[] = {
        {{L"print", L" \t", L"printerr", L"\r", L"exit", L"1"}, 15, "Tor rejected this configuration"},
        {{L"exit", L"1"}, 15, "Tor rejected this configuration"},
        {{L"print", L"  [warn] Failed to parse/validate config: Unknown option 'Bogus'.  ", L"exit", L"1"},
         15,
         "[warn] Failed to parse/validate config: Unknown option 'Bogus'."},
        {{L"hang"}, 1, "Tor configuration validation timed out"},
        {{L"flood", L"1100000", L"hang"}, 30, "Process output exceeded limit"},
        {{L"flood", L"1100000", L"exit", L"0"}, 30, "Process output exceeded limit"},
    };
    for (const auto& c : cases) {
        try {
            runProcessCapture(fakeTorProgram().native(), c.arguments, c.timeout);
            // ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The child is looked for among this program's children, not by anything it writes: on a loaded
// machine the time-out can end it before it has run a single step.
TEST(RunProcessCapture, TimeOutEndsTheChild) {
    ManagedProcess runsOn;  // shows that the listing finds a running child
    runsOn.launch(fakeTorProgram().native(), {L"hang"}, fs::current_path());
    const std::vector<DWORD> before = fakeTorChildren();
    ASSERT_NE(std::find(before.begin(), before.end(), runsOn.processId), before.end());

    EXPECT_EQ(test::errorOf([] { runProcessCapture(fakeTorProgram().native(), {L"hang"}, 1); }),
              "Tor configuration validation timed out");
    // A listed process may be just about to end, so each one is waited for instead of being
    // counted as a failure for appearing in the list.
    for (DWORD pid : fakeTorChildren()) {
        if (pid == runsOn.processId) continue;
        EXPECT_TRUE(processEnded(pid)) << "child " << pid << " still runs";
    }
}

// The command line is a NUL-terminated text: an argument with a NUL would reach the child cut.
TEST(ManagedProcessLaunch, ArgumentWithNulIsRefused) {
    // The length has to be given: built from the literal alone, the string would stop at the NUL
    // and hold just "a".
    const std::wstring withNul(L"a\0b", 3);
    EXPECT_EQ(test::errorOf([&] { quoteArgument(withNul); }), "A program argument cannot contain a NUL character");
    ManagedProcess child;
    EXPECT_EQ(test::errorOf([&] { child.launch(fakeTorProgram().native(), {L"args", withNul}, fs::current_path()); }),
              "A program argument cannot contain a NUL character");
    // The empty handles show that the refusal leaves nothing behind: no process, pipe or job.
    EXPECT_EQ(child.process, nullptr);
    EXPECT_EQ(child.output, nullptr);
    EXPECT_EQ(child.job, nullptr);
}

}  // namespace
}  // namespace ombrix
