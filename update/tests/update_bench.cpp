// Figures: SHA-256 of a 50 MB file (target at least 200 MB/s) beside a plain read of the same
// file, and a 4 MiB loopback https download (target at most 100 ms) beside a 1-byte request.
#include "update/http_client.h"
#include "update/installer.h"
#include "update/tests/update_test_support.h"

#include "tests/support/test_env.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median milliseconds of runs.
double medianMs(int runs, const std::function<void()>& work) {
    // runs must be at least 1, since the middle element is read unconditionally. Odd counts give a
    // true median: 3 runs pick index 1 and 7 pick index 3, so a single slow outlier does not move
    // the figure.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The platform's SHA-256 over bytes already in memory: what sha256File can reach at best.
void hashInMemory(const std::vector<char>& data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    // The const_cast is there because the API takes a non-const pointer even for input it only
    // reads. The length is a 32-bit ULONG, which the 50 MB buffer fits.
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
}

HANDLE openRead(const std::filesystem::path& path) {
    // The sequential-scan flag hints the cache to read ahead. Both file measurements open through
    // here, so they run under the same conditions; the caller closes the handle.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

}  // namespace

int main() {
    using namespace ombrix::update;
    const auto folder = ombrix::test::testTmpDir();
    const auto big = folder / "50mb.bin";
    constexpr size_t kBytes = 50u * 1000 * 1000;
    std::vector<char> data(kBytes);
    // The multiplication comes before the shift, and the cast keeps bits 24 to 31 of the product:
    // i = 1 gives 0x9E, i = 2 gives 0x3C. The contents are therefore the same on every run.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for hashing.
    std::ofstream(big, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string digest;
    double hashMs = medianMs(3, [&] {
        // Reopened in each run so that hashing starts at the beginning of the file again.
        HANDLE file = openRead(big);
        digest = sha256File(file);
        CloseHandle(file);
    });
    double readMs = medianMs(3, [&] {
        HANDLE file = openRead(big);
        std::vector<char> buffer(65536);
        DWORD got = 0;
        // A successful read of 0 bytes marks the end of the file. The data is dropped, since only
        // the reading time counts.
        while (ReadFile(file, buffer.data(), 65536, &got, nullptr) && got > 0) {
        }
        CloseHandle(file);
    });
    double memoryMs = medianMs(3, [&] { hashInMemory(data); });
    // Bytes / 1000 / ms equals MB/s: 50,000,000 bytes in 250 ms give 200, so 250 ms is the slowest
    // time that meets the target. A SHA-256 digest in hex has 64 characters; another length is
    // reported as FAILED.
    std::printf("sha256File of 50 MB: %.0f MB/s (%.0f ms, target at least 200 MB/s)%s\n", kBytes / 1000.0 / hashMs,
                hashMs, digest.size() == 64 ? "" : " FAILED");
    std::printf("  reference, plain 64 KiB reads of the same file: %.0f MB/s (%.0f ms)\n", kBytes / 1000.0 / readMs,
                readMs);
    std::printf("  reference, the platform's SHA-256 over the same bytes in memory: %.0f MB/s (%.0f ms)\n",
                kBytes / 1000.0 / memoryMs, memoryMs);

    // Has to come before the first https request, which needs the server's certificate to be
    // trusted.
    ombrix::update::test::trustTestCa();
    const std::wstring base = ombrix::update::test::httpsBase();
    const std::wstring target = (folder / "4mib.bin").wstring();
    std::wstring error;
    downloadToFile(base + L"bytes?n=4194304", target, nullptr);  // warm-up
    // Each run overwrites error, so the checks below see the outcome of the last one; an empty
    // string means success.
    double downloadMs = medianMs(7, [&] { error = downloadToFile(base + L"bytes?n=4194304", target, nullptr); });
    std::string body;
    std::uint32_t status = 0;
    double tinyMs = medianMs(7, [&] { httpGet(base + L"bytes?n=1", 16, body, status); });
    std::printf("downloadToFile of 4 MiB over loopback https: %.1f ms median of 7 (target at most 100 ms)%s\n",
                downloadMs, error.empty() ? "" : " FAILED");
    std::printf("  reference, a 1-byte httpGet (connection and TLS set-up): %.1f ms\n", tinyMs);
    // The exit code reflects only whether hashing and download worked. A missed speed target shows
    // in the printed figures but does not fail the run.
    return error.empty() && digest.size() == 64 ? 0 : 1;
}
