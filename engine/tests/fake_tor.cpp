// A scripted stand-in for tor.exe, for what a real Tor will not do on demand: chosen exit codes,
// hangs, floods of output, grandchildren, and reports of what it was given.
//
// Steps come from the arguments, or, when the first argument is "--verify-config" (the
// configuration test), from the environment variable OMBRIX_FAKE_TOR with steps separated by
// '|'. Steps:
//   print TEXT | printerr TEXT  write TEXT and a line feed to standard output or error
//   flood BYTES                 write BYTES bytes of 'x' in lines of 64
//   exit CODE                   end with this exit code (decimal, unsigned 32-bit)
//   crash                       an access violation
//   hang | sleep MS             wait forever or for MS milliseconds
//   args                        (last step) one line "ARG <hex of UTF-8>" per argument as the C runtime saw
//                               them, then "WARG <hex>" per argument of CommandLineToArgvW
//   stdin                       "STDIN TYPE <GetFileType>" and "STDIN EOF" / "STDIN DATA" / "STDIN ERROR <n>"
//   signal HANDLE               SetEvent on a handle value: "SIGNAL OK" or "SIGNAL FAILED"
//   grandchild                  start this program with "hang" and print "GRANDCHILD <pid>"
//   pidfile PATH                write this process id to PATH
//   savecfg PATH                copy the file named after "-f" to PATH
//   saveargs PATH               write the arguments after the program name to PATH, one per line
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void writeTo(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    DWORD written = 0;
    size_t done = 0;
    while (done < text.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 65536));
        if (!WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

void say(const std::string& text) { writeTo(STD_OUTPUT_HANDLE, text + "\n"); }

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return parts;
}

std::wstring configFileOf(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"-f") == 0) return argv[i + 1];
    return {};
}

int run(const std::vector<std::pair<std::wstring, std::wstring>>& steps, int argc, wchar_t** argv) {
    for (const auto& [name, value] : steps) {
        if (name == L"print") {
            say(utf8(value));
        } else if (name == L"printerr") {
            writeTo(STD_ERROR_HANDLE, utf8(value) + "\n");
        } else if (name == L"flood") {
            unsigned long long bytes = std::wcstoull(value.c_str(), nullptr, 10);
            std::string line(63, 'x');
            line += '\n';
            std::string block;
            while (block.size() < 65536) block += line;
            while (bytes > 0) {
                size_t n = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
                writeTo(STD_OUTPUT_HANDLE, block.substr(0, n));
                bytes -= n;
            }
        } else if (name == L"exit") {
            ExitProcess(static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 10)));
        } else if (name == L"crash") {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        } else if (name == L"hang") {
            Sleep(INFINITE);
        } else if (name == L"sleep") {
            Sleep(static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
        } else if (name == L"args") {
            for (int i = 0; i < __argc; ++i) say("ARG " + hex(utf8(__wargv[i])));
            int count = 0;
            wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
            for (int i = 0; parsed && i < count; ++i) say("WARG " + hex(utf8(parsed[i])));
            LocalFree(parsed);
        } else if (name == L"stdin") {
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            say("STDIN TYPE " + std::to_string(GetFileType(in)));
            char byte = 0;
            DWORD got = 0;
            if (!ReadFile(in, &byte, 1, &got, nullptr))
                say("STDIN ERROR " + std::to_string(GetLastError()));
            else
                say(got == 0 ? "STDIN EOF" : "STDIN DATA");
        } else if (name == L"signal") {
            HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
            say(SetEvent(h) ? "SIGNAL OK" : "SIGNAL FAILED");
        } else if (name == L"grandchild") {
            wchar_t self[MAX_PATH];
            GetModuleFileNameW(nullptr, self, MAX_PATH);
            std::wstring commandLine = L"\"" + std::wstring(self) + L"\" hang";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &startup, &info)) {
                say("GRANDCHILD FAILED " + std::to_string(GetLastError()));
                return 2;
            }
            say("GRANDCHILD " + std::to_string(info.dwProcessId));
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        } else if (name == L"pidfile" || name == L"savecfg" || name == L"saveargs") {
            std::string bytes;
            if (name == L"saveargs") {
                for (int i = 1; i < argc; ++i) bytes += utf8(argv[i]) + "\n";
            } else if (name == L"pidfile") {
                bytes = std::to_string(GetCurrentProcessId());
            } else {
                FILE* in = _wfopen(configFileOf(argc, argv).c_str(), L"rb");
                if (!in) return 3;
                char buffer[4096];
                size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
                fclose(in);
            }
            FILE* out = _wfopen(value.c_str(), L"wb");
            if (!out) return 3;
            fwrite(bytes.data(), 1, bytes.size(), out);
            fclose(out);
        } else {
            say("UNKNOWN STEP " + utf8(name));
            return 2;
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::pair<std::wstring, std::wstring>> steps;
    if (argc > 1 && std::wstring(argv[1]) == L"--verify-config") {
        wchar_t script[32768];
        DWORD n = GetEnvironmentVariableW(L"OMBRIX_FAKE_TOR", script, 32768);
        if (n > 0 && n < 32768) {
            for (const std::wstring& step : split(std::wstring(script, n), L'|')) {
                size_t blank = step.find(L' ');
                steps.emplace_back(step.substr(0, blank), blank == std::wstring::npos ? L"" : step.substr(blank + 1));
            }
        }
    } else {
        static const std::vector<std::wstring> withValue = {L"print", L"printerr", L"flood", L"exit",    L"sleep",
                                                            L"signal", L"pidfile", L"savecfg", L"saveargs"};
        for (int i = 1; i < argc; ++i) {
            std::wstring name = argv[i];
            if (name == L"args") {  // what follows is the material under test
                steps.emplace_back(name, L"");
                break;
            }
            bool takesValue = false;
            for (const auto& w : withValue) takesValue = takesValue || w == name;
            std::wstring value = takesValue && i + 1 < argc ? argv[++i] : L"";
            steps.emplace_back(name, value);
        }
    }
    return run(steps, argc, argv);
}
