#pragma once
// Where a test program finds the repository, its build and its own scratch folder.
// ctest passes them as Windows paths (see cmake/OmbrixTesting.cmake).
#include <filesystem>
#include <string>

namespace ombrix::test {

std::string readEnv(const char* name);  // empty when unset

std::filesystem::path testSourceDir();  // repository root
std::filesystem::path testBinaryDir();  // build folder
std::filesystem::path testTmpDir();     // this program's scratch folder, created, emptied by ctest

// The offline tor fixture's folder (control-port, data/control_auth_cookie); throws when the
// test was not registered with FIXTURES offline_tor.
std::filesystem::path offlineTorDir();
unsigned short offlineTorControlPort();

}  // namespace ombrix::test
