/*
 * Starts hidden child processes, collects their output through one pipe, and ties each child's
 * life to a job object. launch() builds the pipe and job, creates the process suspended, and
 * resumes it once it is in the job. The caller then alternates isRunning() and readAvailable(),
 * drains what is left after the exit, reads exitCode() and calls close(). These calls share the
 * record's handles, where null means absent, so close() can undo a launch that stopped halfway.
 * Output has to be read while the child runs, because a child that fills the pipe blocks in its
 * write and cannot finish.
 */
#include "engine/managed_process.h"

#include "common/child_token.h"
#include "common/text.h"
#include "common/win_handle.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ombrix {

namespace {

// CreatePipe takes this size as a suggestion. readRemainingOutput() uses the same number as its
// bound.
constexpr DWORD kPipeBufferBytes = 1048576;
constexpr size_t kReadCallLimit = 262144;
constexpr DWORD kReadChunk = 16384;
constexpr size_t kCaptureLimit = 1048576;

// Owns an initialised attribute list.
struct AttributeList {
    std::vector<unsigned char> storage;
    // Set once the list exists and cleared when launch() deletes it early, so the destructor
    // neither touches raw bytes nor deletes twice.
    bool initialised = false;
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
    ~AttributeList() {
        if (initialised) DeleteProcThreadAttributeList(get());
    }
};

std::wstring fileNameOf(const std::wstring& program) {
    // For C:\app\tor.exe the last separator is at index 6, so substr(7) gives tor.exe.
    size_t slash = program.find_last_of(L"\\/");
    return slash == std::wstring::npos ? program : program.substr(slash + 1);
}

}  // namespace

ManagedProcess::~ManagedProcess() { close(); }

void ManagedProcess::launch(const std::wstring& program, const std::vector<std::wstring>& arguments,
                            const std::filesystem::path& workingFolder) {
    // Relaunching may wait up to two seconds here for the previous child to go.
    close();
    // Arguments that cannot be passed are refused before any handle is made.
    for (const std::wstring& argument : arguments) quoteArgument(argument);
    // An elevated program starts its children with the user's ordinary rights only.
    UniqueHandle token = update::childProcessToken();

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = nullptr;
    // Handles named in the attribute list below must themselves be inheritable, or process
    // creation fails.
    inheritable.bInheritHandle = TRUE;

    HANDLE readEnd = nullptr;
    HANDLE writeEndRaw = nullptr;
    if (!CreatePipe(&readEnd, &writeEndRaw, &inheritable, kPipeBufferBytes))
        throw std::runtime_error("Cannot capture process output");
    output = readEnd;
    // On any failure below, the local handles close themselves and close() releases the record's.
    UniqueHandle writeEnd(writeEndRaw);
    // Only the write end may reach the child.
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);

    // STARTF_USESTDHANDLES expects all three standard handles. With NUL as input, a child that
    // reads gets end of file at once instead of waiting.
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                 0, nullptr));
    if (!nul) {
        close();
        throw std::runtime_error("Cannot create process input");
    }

    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The system enforces this when the last job handle closes, even if this program crashes. The
    // handle is created non-inheritable, so no child can keep the job alive.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        close();
        throw std::runtime_error("Cannot create Tor process lifetime job");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    // Output and errors share one pipe, so they arrive interleaved and cannot be told apart
    // afterwards.
    startup.StartupInfo.hStdError = writeEnd.get();

    AttributeList attributes;
    SIZE_T attributeBytes = 0;
    // This first call is expected to fail; its purpose is to store the required size in
    // attributeBytes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    attributes.storage.assign(attributeBytes, 0);
    if (attributeBytes == 0 || !InitializeProcThreadAttributeList(attributes.get(), 1, 0, &attributeBytes)) {
        close();
        throw std::runtime_error("Cannot prepare process launch");
    }
    attributes.initialised = true;
    // The child inherits these two handles and nothing else the program holds.
    HANDLE inherited[2] = {nul.get(), writeEnd.get()};
    // The list refers to the array instead of copying it, so inherited must stay alive until the
    // process has been created.
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        close();
        throw std::runtime_error("Cannot restrict process handles");
    }
    startup.lpAttributeList = attributes.get();

    // The program comes first because the child reads the first word as its own name.
    std::wstring commandLine = quoteArgument(program);
    for (const std::wstring& argument : arguments) {
        commandLine += L' ';
        commandLine += quoteArgument(argument);
    }

    PROCESS_INFORMATION info{};
    const std::wstring folder = workingFolder.native();
    // Without EXTENDED_STARTUPINFO_PRESENT the attribute list would not be honoured, and with it
    // the limit on inherited handles.
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    // The command line is passed as data() because CreateProcessW may write into the buffer. An
    // empty folder becomes null, which gives the child this process's current directory.
    BOOL created = token ? CreateProcessAsUserW(token.get(), program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                                flags, nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                &startup.StartupInfo, &info)
                         : CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                          folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
    // Read before the clean-up calls below, which may overwrite the thread's last error.
    DWORD launchError = GetLastError();

    // The parent keeps only the pipe's read end.
    DeleteProcThreadAttributeList(attributes.get());
    attributes.initialised = false;
    nul.reset();
    // While this process held a write end, the pipe could not break after the child's exit.
    writeEnd.reset();

    if (!created) {
        close();
        throw std::runtime_error("Cannot launch " + toUtf8(fileNameOf(program)) + " (Windows error " +
                                 std::to_string(launchError) + ")");
    }
    UniqueHandle thread(info.hThread);
    process = info.hProcess;
    processId = info.dwProcessId;

    // Suspended until it is in the job, so it cannot start anything outside it.
    if (!AssignProcessToJobObject(job, process)) {
        // The child is outside the job, so closing the job in close() would not end it.
        TerminateProcess(process, 1);
        thread.reset();
        close();
        throw std::runtime_error("Cannot manage process lifetime");
    }
    // ResumeThread reports failure as -1. The child is in the job by now, so close() is enough to
    // end it.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        thread.reset();
        close();
        throw std::runtime_error("Cannot resume managed process");
    }
}

std::string ManagedProcess::readAvailable() {
    std::string result;
    if (!output) return result;
    DWORD available = 0;
    // Asking for the available count first keeps ReadFile from blocking. An empty result can mean
    // no data yet, a broken pipe or an idle record.
    if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) return result;
    char buffer[kReadChunk];
    // The limit is tested before each chunk, so one call can return up to 262143 + 16384 = 278527
    // bytes.
    while (available > 0 && result.size() < kReadCallLimit) {
        DWORD wanted = available < kReadChunk ? available : kReadChunk;
        DWORD got = 0;
        if (!ReadFile(output, buffer, wanted, &got, nullptr) || got == 0) break;
        result.append(buffer, got);
        if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) break;
    }
    return result;
}

// Waits on the handle instead of comparing exit codes, since a finished child may itself have
// returned the value of STILL_ACTIVE.
bool ManagedProcess::isRunning() const { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

std::uint32_t ManagedProcess::exitCode() const {
    // An idle record looks like success, so the code must be read before close().
    if (!process) return 0;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

void ManagedProcess::close() {
    if (job) {
        // Kill-on-close ends the child and everything it started.
        CloseHandle(job);
        job = nullptr;
    } else if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process, 1);
    }
    if (process) {
        // Termination is asynchronous; the wait gives the child time to be gone, and its result is
        // ignored so that close() cannot hang.
        WaitForSingleObject(process, 2000);
        CloseHandle(process);
        process = nullptr;
    }
    if (output) {
        CloseHandle(output);
        output = nullptr;
    }
    processId = 0;
}

std::wstring quoteArgument(const std::wstring& argument) {
    // The command line is a NUL-terminated text: the child would see it cut at the NUL.
    if (argument.find(L'\0') != std::wstring::npos)
        throw std::runtime_error("A program argument cannot contain a NUL character");
    std::wstring result = L"\"";
    // Length of the current run of backslashes, held back because its escaping depends on the
    // character that follows.
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // A run before a quote is doubled, plus one backslash for the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            result.append(backslashes * 2 + 1, L'\\');
            result += L'"';
            backslashes = 0;
        } else {
            result.append(backslashes, L'\\');
            result += c;
            backslashes = 0;
        }
    }
    result.append(backslashes * 2, L'\\');
    result += L'"';
    return result;
}

void drainOutput(ManagedProcess& child, std::string& output, size_t limit) {
    // Bounded by the limit: a grandchild that kept the pipe could otherwise feed it forever.
    for (std::string more = child.readAvailable(); !more.empty(); more = child.readAvailable()) {
        output += more;
        // Text already in output counts too, and the check follows the append, so output may be
        // past the limit when this throws.
        if (output.size() > limit) throw std::runtime_error("Process output exceeded limit");
    }
}

void readRemainingOutput(ManagedProcess& child, std::string& output) {
    const size_t bound = output.size() + kPipeBufferBytes;
    for (std::string more = child.readAvailable(); !more.empty() && output.size() < bound; more = child.readAvailable())
        output += more;
}

std::string runProcessCapture(const std::wstring& program, const std::vector<std::wstring>& arguments,
                              int timeoutSeconds) {
    // Being local, the child is ended by its destructor on each throw below.
    ManagedProcess child;
    child.launch(program, arguments, std::filesystem::path(program).parent_path());
    const auto started = std::chrono::steady_clock::now();
    std::string output;
    while (child.isRunning()) {
        output += child.readAvailable();
        if (output.size() > kCaptureLimit) throw std::runtime_error("Process output exceeded limit");
        if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(timeoutSeconds))
            throw std::runtime_error("Tor configuration validation timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // The child may have written between the last read and its exit, so the pipe is emptied before
    // the result is judged.
    drainOutput(child, output, kCaptureLimit);
    if (child.exitCode() != 0) {
        std::string message = trim(output);
        throw std::runtime_error(message.empty() ? "Tor rejected this configuration" : message);
    }
    child.close();
    return output;
}

}  // namespace ombrix
