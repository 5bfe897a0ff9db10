/*
 * Gives tests their folders and the offline tor's port from environment variables. The path
 * getters go through requiredPath, which throws for an unset or empty variable, so a program
 * started by hand stops with a clear message instead of working in a wrong folder.
 */
#include "tests/support/test_env.h"

#include "common/text.h"

#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace ombrix::test {

std::string readEnv(const char* name) {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetEnvironmentVariableW(fromUtf8(name).c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // On success n excludes the terminator; for a buffer that is too small it is the size needed.
    // Both that case and an unset variable give an empty string.
    if (n == 0 || n >= buffer.size()) return {};
    return toUtf8(std::wstring(buffer.data(), n));
}

static std::filesystem::path requiredPath(const char* name) {
    std::string value = readEnv(name);
    if (value.empty()) throw std::runtime_error(std::string(name) + " is not set: run this test through ctest");
    return std::filesystem::u8path(value);
}

std::filesystem::path testSourceDir() { return requiredPath("OMBRIX_TEST_SOURCE_DIR"); }
std::filesystem::path testBinaryDir() { return requiredPath("OMBRIX_TEST_BINARY_DIR"); }

std::filesystem::path testTmpDir() {
    auto dir = requiredPath("OMBRIX_TEST_TMP");
    // An existing folder is no error here, so repeated calls are fine.
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path offlineTorDir() { return requiredPath("OMBRIX_OFFLINE_TOR"); }

unsigned short offlineTorControlPort() {
    std::ifstream in(offlineTorDir() / "control-port");
    unsigned port = 0;
    // A missing file or text that is no number fails the extraction. The range check comes before
    // the narrowing cast, which would turn 70000 into 4464.
    if (!(in >> port) || port == 0 || port > 65535) throw std::runtime_error("offline tor wrote no control port");
    return static_cast<unsigned short>(port);
}

}  // namespace ombrix::test
