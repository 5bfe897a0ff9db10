/*
 * Builds a folder in which one and the same torbridge.exe stands under the names tor.exe and
 * curl.exe. Files of an earlier run are overwritten, so a name can be used again, but anything
 * else left in the folder stays.
 */
#include "tools/torbridge/tests/standin_install.h"

#include <stdexcept>

#include "tests/support/test_env.h"

namespace ombrix::test {

StandInInstall makeStandInInstall(const std::string& name) {
    namespace fs = std::filesystem;
    StandInInstall install;
    install.folder = testTmpDir() / name;
    std::string tmpUnix = readEnv("OMBRIX_TEST_TMP_UNIX");
    if (tmpUnix.empty()) throw std::runtime_error("OMBRIX_TEST_TMP_UNIX is not set: run this test through ctest");
    install.unixFolder = tmpUnix + "/" + name;
    fs::create_directories(install.folder / "Tor");
    fs::path bin = testBinaryDir() / "bin";
    // Both levels get the helper, since tor.exe lies in Tor and curl.exe one level up.
    for (const fs::path& dir : {install.folder, install.folder / "Tor"})
        fs::copy_file(bin / "torbridge-helper.py", dir / "torbridge-helper.py", fs::copy_options::overwrite_existing);
    fs::copy_file(bin / "torbridge.exe", install.tor(), fs::copy_options::overwrite_existing);
    fs::copy_file(bin / "torbridge.exe", install.curl(), fs::copy_options::overwrite_existing);
    return install;
}

}  // namespace ombrix::test
