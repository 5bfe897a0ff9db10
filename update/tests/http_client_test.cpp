// httpGet and downloadToFile against the loopback update server: caps, statuses, cut-short
// bodies, redirects, and a quit before and during a stalled transfer.
#include "common/error_text.h"
#include "update/http_client.h"
#include "update/quit_flag.h"
#include "update/release.h"
#include "update/tests/update_test_support.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace ombrix::update {
namespace {

using namespace std::chrono_literals;

// Both the GET and the download table compare against this text in full, so the two entry points
// must refuse the hop from https to http in the same words.
const std::wstring kRedirectRefused =
    L"The server redirected a secure request to an address that is not secure (https); it was refused.";

// quitFlag outlives a single test, and a flag left set would cancel the next test's transfers. It
// is therefore cleared both before and after each test.
class HttpClient : public testing::Test {
protected:
    void SetUp() override {
        test::trustTestCa();
        quitFlag = false;
    }
    void TearDown() override { quitFlag = false; }
    static std::wstring url(const wchar_t* path) { return test::httpsBase() + path; }
    // One path serves the whole suite, so a test that asks whether the file exists must first
    // remove what an earlier one may have left.
    static std::filesystem::path target() { return ombrix::test::testTmpDir() / "download.bin"; }
};

TEST_F(HttpClient, GetTable) {
    struct Case {
        std::wstring url;
        std::uint64_t cap;
        std::wstring error;
        std::uint32_t status;
        // Not compared for the too-large rows, where the loop asks just for a body longer than
        // cap.
        size_t bodySize;
    };
    // The cap is inclusive: 65536 bytes pass at a cap of 65536 and 65537 fail. An HTTP error
    // status is no error for httpGet, so 404 and 500 come back with an empty message and the
    // caller must look at status. A body cut short is reported as an error, yet the 1000 bytes
    // that arrived stay in body. A refused redirect leaves status 0, because no final answer was
    // accepted.
    const Case cases[] = {
        {url(L"bytes?n=65536"), 65536, L"", 200, 65536},
        {url(L"bytes?n=65537"), 65536, L"The response is larger than 65536 bytes.", 200, 65537},
        {url(L"bytes?n=0"), 65536, L"", 200, 0},
        {url(L"status/404"), 65536, L"", 404, 0},
        {url(L"status/500"), 65536, L"", 500, 0},
        {url(L"nolength?n=100000"), 200000, L"", 200, 100000},
        {url(L"nolength?n=100000"), 65536, L"The response is larger than 65536 bytes.", 200, 65536 + 4096 - 65536 % 4096},
        {url(L"short?announce=5000&n=1000"), 65536, L"The download ended early (1000 of 5000 bytes).", 200, 1000},
        {url(L"to-https"), 65536, L"", 200, 10},
        {url(L"to-http"), 65536, kRedirectRefused, 0, 0},
        {test::httpBase() + L"bytes?n=10", 65536, L"", 200, 10},  // plain http stays plain
    };
    for (const Case& c : cases) {
        // Both outputs start with junk so that a row expecting 0 or an empty body, such as
        // to-http, shows that httpGet resets them.
        std::string body = "stale";
        std::uint32_t status = 12345;
        std::wstring error = httpGet(c.url, c.cap, body, status);
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_EQ(status, c.status) << c.url;
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        if (c.error.rfind(L"The response is larger", 0) == 0) {
            EXPECT_GT(body.size(), c.cap) << c.url;
        } else {
            EXPECT_EQ(body.size(), c.bodySize) << c.url;
        }
    }
    std::string body;
    std::uint32_t status = 0;
    ASSERT_EQ(httpGet(url(L"bytes?n=300"), 1000, body, status), L"");
    // The server's byte i is i % 251, so 300 bytes run past the wrap: byte 250 is 250, byte 251 is
    // 0 again and byte 299 is 48. The cast is needed because plain char may be signed and would
    // turn values above 127 negative.
    for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
}

TEST_F(HttpClient, ConnectionFailureNamesTheWinInetCode) {
    std::string body;
    // Not zero, so that the check below sees httpGet clear it when no connection comes about.
    std::uint32_t status = 7;
    // Nothing listens on the port right above the plain server's.
    std::wstring error = httpGet(L"https://localhost:27683/x", 100, body, status);
    EXPECT_EQ(status, 0u);
    // 12029 is WinINet's code for a failed connection; 12007 below is its code for a host name
    // that does not resolve. The top-level domain .invalid is reserved, so that lookup cannot
    // succeed by accident.
    EXPECT_NE(error.find(L"(12029)"), std::wstring::npos) << error;
    error = httpGet(L"https://no-such-host.invalid/x", 100, body, status);
    EXPECT_NE(error.find(L" (12007). DNS cannot resolve"), std::wstring::npos) << error;
    // Addresses that are no http(s) URL at all end in WinINet's sentence with its code.
    for (const wchar_t* bad : {L"not a url", L"ftp://localhost:27683/x", L"https://", L""}) {
        error = httpGet(bad, 100, body, status);
        // Checks the shape alone: a sentence ending in a full stop, then the code in brackets at
        // the very end. The wording before it comes from the system and may differ.
        EXPECT_TRUE(error.size() > 4 && error.back() == L')' && error.find(L". (") != std::wstring::npos)
            << testing::PrintToString(std::wstring(bad)) << ": " << testing::PrintToString(error);
        // Both entry points must word the same bad address alike, and a download that fails this
        // early must not leave an empty file. A null progress callback is allowed.
        EXPECT_EQ(downloadToFile(bad, target().wstring(), nullptr), error);
        EXPECT_FALSE(std::filesystem::exists(target()));
    }
}

TEST_F(HttpClient, DownloadTable) {
    struct Case {
        std::wstring url;
        std::wstring error;
        std::uint64_t size;   // of the file left; ignored on error (no file then)
        // It stays 0 when the server announces no length, as in the nolength row, so a progress
        // display cannot count on a total.
        std::uint64_t total;  // the last total progress saw
    };
    // Unlike httpGet, downloadToFile turns a 404 or 500 into an error, so an error page does not
    // end up in the target. An empty body with status 200 is a success and does create a file of 0
    // bytes.
    const Case cases[] = {
        {url(L"bytes?n=200000"), L"", 200000, 200000},
        {url(L"bytes?n=0"), L"", 0, 0},
        {url(L"nolength?n=150000"), L"", 150000, 0},
        {url(L"status/404"), L"HTTP 404.", 0, 0},
        {url(L"status/500"), L"HTTP 500.", 0, 0},
        {url(L"short?announce=5000&n=1000"), L"The download ended early (1000 of 5000 bytes).", 0, 5000},
        {url(L"to-http"), kRedirectRefused, 0, 0},
        {url(L"to-https"), L"", 10, 10},
    };
    for (const Case& c : cases) {
        // Without this, the file of the row before would satisfy or spoil the existence checks of
        // this row.
        std::filesystem::remove(target());
        std::uint64_t lastReceived = 0, lastTotal = 0;
        int calls = 0;
        std::wstring error = downloadToFile(c.url, target().wstring(), [&](std::uint64_t received, std::uint64_t total) {
            ++calls;
            // Strictly greater, starting from 0: progress must not report 0 bytes or repeat a
            // figure.
            EXPECT_GT(received, lastReceived);
            lastReceived = received;
            lastTotal = total;
        });
        EXPECT_EQ(error, c.error) << c.url;
        if (c.error.empty()) {
            ASSERT_TRUE(std::filesystem::exists(target())) << c.url;
            EXPECT_EQ(std::filesystem::file_size(target()), c.size) << c.url;
            if (c.size > 0) {
                EXPECT_EQ(lastReceived, c.size) << c.url;
            }
        } else {
            EXPECT_FALSE(std::filesystem::exists(target())) << "file left by " << testing::PrintToString(c.url);
        }
        // If progress was not called, lastTotal still holds its starting 0 and says nothing about
        // the transfer.
        if (calls > 0) {
            EXPECT_EQ(lastTotal, c.total) << c.url;
        }
    }
    // A target that cannot be created.
    std::wstring missing = (ombrix::test::testTmpDir() / "no-such-folder" / "x.bin").wstring();
    std::wstring error = downloadToFile(url(L"bytes?n=10"), missing, nullptr);
    // Only the part up to the colon is fixed; the reason that follows is left open.
    EXPECT_EQ(error.rfind(L"Cannot write " + missing + L": ", 0), 0u) << error;
}

TEST_F(HttpClient, QuitBeforeATransferCancelsIt) {
    std::filesystem::remove(target());
    requestQuit();
    std::string body;
    std::uint32_t status = 0;
    EXPECT_EQ(httpGet(url(L"bytes?n=10"), 100, body, status), L"Cancelled.");
    EXPECT_TRUE(body.empty());
    // The flag is still set from above: a cancelled transfer does not consume it, so this one is
    // cancelled too, before it creates its file.
    EXPECT_EQ(downloadToFile(url(L"bytes?n=10"), target().wstring(), nullptr), L"Cancelled.");
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_TRUE(requestQuit());  // set once: the second call sees it set
}

// The server announces 1,000,000 bytes, sends 70,000 (more than one read fills) and then nothing:
// the quit must not wait for the receive time-out (which Wine does not even honour).
TEST_F(HttpClient, QuitDuringAStalledTransferEndsItAtOnce) {
    // A stall in the body of a download and of a document, and a server that never answers.
    for (int variant : {0, 1, 2}) {
        // SetUp runs once for the whole test, so the quit of the previous variant has to be undone
        // here.
        quitFlag = false;
        std::filesystem::remove(target());
        // Atomic because the transfer's thread writes it while this one polls it. It is declared
        // before the future, whose destructor waits for the task, so the references the task holds
        // stay valid even when an ASSERT leaves the loop early.
        std::atomic<bool> firstBytes{false};
        auto transfer = std::async(std::launch::async, [&] {
            if (variant == 0)
                return downloadToFile(url(L"stall?announce=1000000&n=70000"), target().wstring(),
                                      [&](std::uint64_t, std::uint64_t) { firstBytes = true; });
            std::string body;
            std::uint32_t status = 0;
            firstBytes = true;  // httpGet has no progress: quit once the request is under way
            return httpGet(url(variant == 1 ? L"stall?announce=1000000&n=70000" : L"silent"), 1 << 20, body, status);
        });
        // Waits up to 100 x 20 ms = 2 seconds for the first sign of life.
        for (int i = 0; i < 100 && !firstBytes; ++i) std::this_thread::sleep_for(20ms);
        // Lets the transfer use up what was sent and block in the read that gets nothing. For the
        // two httpGet variants, which set firstBytes before the call, this pause is also what
        // gives the request time to start.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(firstBytes);
        auto quitAt = std::chrono::steady_clock::now();
        requestQuit();
        // Five seconds tell a hang from a slow end; the limit of one second further down is the
        // actual demand. Once the future is ready, get() cannot block.
        ASSERT_EQ(transfer.wait_for(5s), std::future_status::ready) << "the transfer did not end";
        auto took = std::chrono::steady_clock::now() - quitAt;
        EXPECT_EQ(transfer.get(), L"Cancelled.");
        EXPECT_LT(took, 1s);
        EXPECT_FALSE(std::filesystem::exists(target()));
    }
}

// update::check end to end: the release line file under a download base.
TEST_F(HttpClient, ReleaseCheckAgainstTheServer) {
    // Any 64 hex digits will do: the artifact itself is not published, and the rows that find a
    // release succeed without it.
    const std::string hash(64, 'c');
    // The literal is split after the byte-order mark because a hex escape swallows all hex digits
    // that follow, and the 2 of the version would become part of it.
    test::publish("check-new/Ombrix.txt", "\xEF\xBB\xBF" "2.1.12:0:" + hash + ":Ombrix-Setup.exe\r\n");
    test::publish("check-same/Ombrix.txt", "2.1.11:0:" + hash + ":Ombrix-Setup.exe");
    test::publish("check-bad/Ombrix.txt", "2.1.12:0:" + hash + ":../Ombrix-Setup.exe");
    // The first line is valid by itself; the 70,000 bytes after it push the response over the cap
    // of 65536, so size alone decides.
    test::publish("check-huge/Ombrix.txt", "2.1.12:0:" + hash + ":Ombrix-Setup.exe\n" + std::string(70000, 'x'));
    struct Case {
        std::wstring base;
        // 2 means a newer release, 1 that the running version is current, 0 that the check failed.
        int state;
        std::wstring message;
    };
    // The running version 2.1.11 is spelled out here, so a version change must be carried into
    // these rows and the published lines. check appends Ombrix.txt to the base, hence the closing
    // slashes. The last row names the same published folder as the first, so the scheme alone
    // makes it fail.
    const Case cases[] = {
        {url(L"files/check-new/"), 2, L"Version 2.1.12 is available (you have 2.1.11)."},
        {url(L"files/check-same/"), 1, L"You have the latest version (2.1.11)."},
        {url(L"files/check-bad/"), 0, L"The update information on the server is not valid."},
        {url(L"files/check-huge/"), 0, L"Could not reach the update server: The response is larger than 65536 bytes."},
        {url(L"files/check-none/"), 0, L"No release is published on the update server yet."},
        {url(L"status/500/"), 0, L"The update server answered HTTP 500."},
        {test::httpBase() + L"files/check-new/", 0,
         L"Could not reach the update server: The update server address is not secure (https)."},
    };
    for (const Case& c : cases) {
        CheckResult result = check(c.base);
        EXPECT_EQ(result.state, c.state) << c.base;
        EXPECT_EQ(result.message, c.message) << c.base;
    }
    CheckResult found = check(url(L"files/check-new/"));
    EXPECT_EQ(found.release.artifact, "Ombrix-Setup.exe");
    EXPECT_EQ(found.release.sha256, hash);
    EXPECT_FALSE(found.release.force);
}

}  // namespace
}  // namespace ombrix::update
