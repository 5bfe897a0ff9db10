/*
 * Connects the update tests to a loopback server that is already running. Environment variables
 * supply its folder and ports, and a missing one raises an exception that points to ctest. Tests
 * place content by writing into that folder, and fetch it through the base addresses once the test
 * CA is trusted.
 */
#include "update/tests/update_test_support.h"

#include "common/files.h"
#include "common/text.h"
#include "tests/support/test_env.h"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace ombrix::update::test {

namespace {

std::wstring port(const char* name) {
    std::string value = ombrix::test::readEnv(name);
    if (value.empty()) throw std::runtime_error(std::string(name) + " is not set: run this test through ctest");
    return fromUtf8(value);
}

}  // namespace

std::filesystem::path serverDir() {
    std::string value = ombrix::test::readEnv("OMBRIX_UPDATE_SERVER_DIR");
    if (value.empty()) throw std::runtime_error("OMBRIX_UPDATE_SERVER_DIR is not set: run this test through ctest");
    return std::filesystem::u8path(value);
}

std::wstring httpsBase() { return L"https://localhost:" + port("OMBRIX_UPDATE_HTTPS_PORT") + L"/"; }
std::wstring httpBase() { return L"http://localhost:" + port("OMBRIX_UPDATE_HTTP_PORT") + L"/"; }

void trustTestCa() {
    static std::once_flag once;
    // If the lambda throws, call_once leaves the flag unset, so the next call tries again.
    std::call_once(once, [] {
        std::string der = readFileLimited(serverDir() / "ca.der", 65536);
        // The machine-wide store needs administrator rights to change, and the certificate stays
        // there after the process ends.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (!store) throw std::runtime_error("cannot open the machine root store");
        // Replacing an existing entry lets repeated test runs succeed where the CA is already
        // installed.
        BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                      reinterpret_cast<const BYTE*>(der.data()),
                                                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                      nullptr);
        CertCloseStore(store, 0);
        // Thrown only after the store is closed, so the failure path does not leak the handle.
        if (!added) throw std::runtime_error("cannot add the test CA to the machine root store");
    });
}

void publish(const std::string& relative, const std::string& bytes) {
    std::filesystem::path path = serverDir() / "files" / std::filesystem::u8path(relative);
    // Lets relative name nested folders that do not exist yet, such as "a/b.bin".
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, because the stream then stays in its failed state through the
    // write.
    if (!out) throw std::runtime_error("cannot publish " + relative);
}

// Wine's ntdll exports this function and the Windows one does not; ntdll is loaded in every
// process.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The limit 256u << 20 is 268,435,456 bytes, or 256 MiB.
std::string readFile(const std::filesystem::path& path) { return readFileLimited(path, 256u << 20); }

}  // namespace ombrix::update::test
