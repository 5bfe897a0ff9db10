/*
 * Puts polling waits on top of the engine's process launcher. Both waits collect the output while
 * they watch the child, appending to the caller's string, and runToEnd combines launch, wait and
 * exit code in one call.
 */
#include "tools/torbridge/tests/child_process.h"

#include <stdexcept>
#include <thread>

namespace ombrix::test {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                           const std::filesystem::path& workingFolder) {
    process_.launch(program.wstring(), args, workingFolder);
}

bool ChildProcess::running() const { return process_.isRunning(); }

DWORD ChildProcess::exitCode() const { return process_.exitCode(); }

std::string ChildProcess::readAvailable() {
    std::string out;
    // Joins chunks until a read comes back empty, which means nothing more is there for now, not
    // that the child has ended.
    for (std::string more = process_.readAvailable(); !more.empty(); more = process_.readAvailable()) out += more;
    return out;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit, std::string& output) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        // Reading during the wait keeps the pipe from filling up, which would block the child in
        // its write and keep it from ending.
        output += readAvailable();
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // Picks up what the child wrote between the last read and its end.
    output += readAvailable();
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit, std::string& output) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        output += readAvailable();
        // Searches the whole collected output, so a text split over two reads is found; text
        // already in output from an earlier call counts too.
        if (output.find(text) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

RunResult runToEnd(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                   std::chrono::milliseconds limit) {
    // The program's own folder serves as its working folder.
    ChildProcess child(program, args, program.parent_path());
    RunResult result;
    if (!child.waitForExit(limit, result.output)) throw std::runtime_error("the program did not end in time");
    result.code = child.exitCode();
    return result;
}

}  // namespace ombrix::test
