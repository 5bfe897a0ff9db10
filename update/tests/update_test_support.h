#pragma once
// The loopback update server of the update tests (fixture update_server) and its files.
#include <filesystem>
#include <string>

namespace ombrix::update::test {

std::filesystem::path serverDir();  // the fixture's folder: certificates, signed stubs, files/
std::wstring httpsBase();           // "https://localhost:<port>/"
std::wstring httpBase();            // "http://localhost:<port>/"

// Puts the fixture's test CA into the machine's root store (once per process), so WinINet and
// WinVerifyTrust trust the server and the test publishers as they would a real CA.
void trustTestCa();

// Writes a file under the server's files/ folder, served at <base>files/<relative>.
void publish(const std::string& relative, const std::string& bytes);

// The test runs under Wine, whose platform answers differ from Windows in places.
bool underWine();

std::string readFile(const std::filesystem::path& path);

}  // namespace ombrix::update::test
