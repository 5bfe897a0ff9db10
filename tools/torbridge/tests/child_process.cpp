#include "tools/torbridge/tests/child_process.h"

#include <stdexcept>
#include <thread>

namespace ombrix::test {
namespace {

std::wstring quoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                           const std::filesystem::path& workingFolder) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20)) throw std::runtime_error("CreatePipe failed");
    output_.reset(readEnd);
    UniqueHandle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
    if (!nul) throw std::runtime_error("cannot open NUL");

    job_.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job_ || !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw std::runtime_error("cannot create a job object");

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = writer.get();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    HANDLE inherited[2] = {nul.get(), writer.get()};
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size))
        throw std::runtime_error("cannot prepare the attribute list");
    bool listed = UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                            sizeof inherited, nullptr, nullptr);

    std::wstring command = quoteArgument(program.wstring());
    for (const auto& arg : args) command += L" " + quoteArgument(arg);
    PROCESS_INFORMATION pi{};
    BOOL created = listed && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                            nullptr, workingFolder.c_str(), &si.StartupInfo, &pi);
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!created) throw std::runtime_error("cannot launch the program (Windows error " + std::to_string(error) + ")");
    process_.reset(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    pid_ = pi.dwProcessId;
    if (!AssignProcessToJobObject(job_.get(), pi.hProcess)) {
        TerminateProcess(pi.hProcess, 1);
        throw std::runtime_error("cannot put the program into its job");
    }
    ResumeThread(pi.hThread);
}

bool ChildProcess::running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

DWORD ChildProcess::exitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

std::string ChildProcess::readAvailable() {
    std::string out;
    DWORD available = 0;
    while (PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD n = 0;
        if (!ReadFile(output_.get(), chunk.data(), available, &n, nullptr) || n == 0) break;
        out.append(chunk.data(), n);
    }
    return out;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit, std::string& output) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        output += readAvailable();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    output += readAvailable();
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::string& output) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        output += readAvailable();
        if (output.find(text) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

RunResult runToEnd(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                   std::chrono::milliseconds limit) {
    ChildProcess child(program, args, program.parent_path());
    RunResult result;
    if (!child.waitForExit(limit, result.output)) throw std::runtime_error("the program did not end in time");
    result.code = child.exitCode();
    return result;
}

}  // namespace ombrix::test
