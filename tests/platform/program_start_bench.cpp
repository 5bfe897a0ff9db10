// Ombrix.exe from process start to its first painted window, and the private memory of the running
// program with Debian's whole GeoIP table and the real 6,088-relay consensus in Tor's cache (read
// for the country lists at start); beside each, the same figure for a blank Wine window program.
// The program is measured with Direct2D (Wine's costs about 3 ms a primitive) and with GDI.
// Targets: at most 500 ms to the painted window, at most 60 MB of private memory.
//
// Wine reports no private bytes through the process memory counters, so the memory figures are the
// Linux view of the Wine process: its anonymous resident memory (what the process itself
// allocated) and its whole resident set.
#include "tests/platform/program_run.h"
#include "tests/support/test_env.h"
#include "tools/torbridge/tests/linux_processes.h"
#include "common/text.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ombrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct StartFigures {
    double paintedMs = -1;  // process start to the shown window with its first paint done
    double anonMb = -1;     // RssAnon of the Wine process once the program has settled
    double residentMb = -1; // VmRSS
};

// A "Key:   123 kB" line of /proc/<pid>/status in MB; -1 when absent.
double statusMb(const std::string& status, const std::string& key) {
    const size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return -1;
    return std::stod(status.substr(at + key.size() + 2)) / 1024.0;
}

void readLinuxMemory(const fs::path& exe, StartFigures& figures) {
    const std::vector<int> pids = test::linuxProcessesWith(toUtf8(exe.wstring()));
    if (pids.size() != 1) return;
    std::ifstream in(fs::path(L"Z:\\proc") / std::to_wstring(pids.front()) / L"status");
    std::stringstream text;
    text << in.rdbuf();
    figures.anonMb = statusMb(text.str(), "RssAnon");
    figures.residentMb = statusMb(text.str(), "VmRSS");
}

// One start: the time until the main thread first waits for input with its window shown (the
// window is painted by then: the program paints before it enters its message loop), then the
// memory after `settle`, then a close that ends the program.
StartFigures startOnce(const fs::path& exe, std::chrono::milliseconds settle) {
    StartFigures figures;
    const auto t0 = Clock::now();
    test::ProgramRun run(exe, L"");
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, run.pid());
    WaitForInputIdle(process, 20000);
    if (process) CloseHandle(process);
    const HWND window = run.waitWindow(20s);
    if (window && test::pollUntil([&] { return IsWindowVisible(window) != FALSE; }, 10s))
        figures.paintedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    Sleep(static_cast<DWORD>(settle.count()));
    readLinuxMemory(exe, figures);
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD code = 0;
    run.waitExit(30s, code);
    return figures;
}

void report(const char* name, const fs::path& exe, int runs, std::chrono::milliseconds settle) {
    std::vector<StartFigures> all;
    for (int i = 0; i < runs; ++i) all.push_back(startOnce(exe, settle));
    std::vector<double> times;
    for (const StartFigures& f : all) times.push_back(f.paintedMs);
    std::sort(times.begin(), times.end());
    const StartFigures& last = all.back();
    std::printf("%-34s start to painted window: best %6.0f ms, median %6.0f ms; private (anonymous) memory "
                "%6.1f MB, resident %6.1f MB\n",
                name, times.front(), times[times.size() / 2], last.anonMb, last.residentMb);
}

}  // namespace

int main() {
    const fs::path install = test::testBinaryDir() / L"test-install";
    const fs::path data = test::testTmpDir() / L"data";
    fs::create_directories(data / L"tor-data");
    std::ofstream(data / L"settings.json")
        << R"({"settings": {"minimizeToTray": false, "updateAsked": true, "updateCheck": false}})";
    fs::copy_file(test::testSourceDir() / L"tests" / L"data" / L"consensus-2022-11-19.txt",
                  data / L"tor-data" / L"cached-consensus", fs::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"OMBRIX_DATA_DIR", data.c_str());

    std::printf("Targets: Ombrix.exe at most 500 ms to its painted window, at most 60 MB private memory.\n");
    const fs::path blank = test::testBinaryDir() / L"bin" / L"blank_window.exe";
    const fs::path program = install / L"Ombrix.exe";
    // A first start of each warms Wine's caches of the program files, as a second start by a user does.
    startOnce(blank, 0ms);
    startOnce(program, 0ms);
    report("blank Wine window (reference)", blank, 3, 1500ms);
    report("Ombrix.exe, Direct2D", program, 2, 1500ms);
    SetEnvironmentVariableW(L"OMBRIX_NO_D2D", L"1");
    report("Ombrix.exe, GDI (OMBRIX_NO_D2D=1)", program, 2, 1500ms);
    return 0;
}
