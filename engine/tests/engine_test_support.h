#pragma once
// Folders and programs the engine tests share.
#include "common/json.h"
#include "engine/tor_engine.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::test {

// The scripted stand-in for tor.exe, built beside the tests.
std::filesystem::path fakeTorProgram();

// A program folder with the fake as Tor\tor.exe, and an empty data folder that OMBRIX_DATA_DIR
// names; both below this program's scratch folder, fresh for each name.
struct EngineFolders {
    explicit EngineFolders(const std::string& name, bool withTor = true);
    std::filesystem::path root;
    std::filesystem::path app;
    std::filesystem::path data;
    std::filesystem::path torExe() const { return app / L"Tor" / L"tor.exe"; }
};

// Values of every JSON type, and numbers out of every range, for sweeps of action arguments.
std::vector<Json> wrongTypedValues();

void writeBytes(const std::filesystem::path& path, const std::string& bytes);
std::string readBytes(const std::filesystem::path& path);

// Tor's answer to the status poll's GETINFO: its version, the PROGRESS of its bootstrap phase and
// its circuit-status lines.
std::string statusPollReply(const std::string& version, const std::string& progress,
                            const std::vector<std::string>& circuitLines);

// Ticks the engine as the worker thread does (every 80 ms) until its snapshot satisfies done or the
// limit has passed; returns the last snapshot, which the caller judges.
Json tickUntil(TorEngine& engine, const std::function<bool(const Json&)>& done, std::chrono::milliseconds limit);

// Sets or clears (empty value) an environment variable of this process and its children.
void setEnv(const wchar_t* name, const std::wstring& value);

}  // namespace ombrix::test
