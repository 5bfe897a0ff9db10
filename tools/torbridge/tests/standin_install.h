#pragma once
// A private copy of the stand-ins for one test (Tor\tor.exe and curl.exe with their helper), so
// that every Linux process it leads to carries this test's folder in its command line.
#include <filesystem>
#include <string>

namespace ombrix::test {

struct StandInInstall {
    std::filesystem::path folder;  // Windows path
    std::string unixFolder;        // the same folder as Linux sees it
    std::filesystem::path tor() const { return folder / "Tor" / "tor.exe"; }
    std::filesystem::path curl() const { return folder / "curl.exe"; }
};

// Lays out <test tmp>\<name> from the build's stand-in; GeoIP files are not copied.
StandInInstall makeStandInInstall(const std::string& name);

}  // namespace ombrix::test
