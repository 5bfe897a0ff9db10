// update::install against the loopback server with the stub installer: the refusals that touch
// nothing, the retries and their waits, the hash and signature checks, the start and a quit.
#include "update/installer.h"
#include "update/quit_flag.h"
#include "update/signature.h"
#include "update/tests/update_test_support.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace ombrix::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fixture's sha256sum of each stub.
std::string publishedHash(const std::string& stub) {
    std::ifstream in(test::serverDir() / "sha256.txt");
    std::string hash, name;
    // Reading by whitespace yields hash and name in turn. sha256sum puts a * before the name of a
    // file it read in binary mode, so both spellings are accepted.
    while (in >> hash >> name)
        if (name == stub || name == "*" + stub) return hash;
    // An empty result would surface later as invalid update information and hide the real cause, a
    // stub without an entry; the exception fails the test right here.
    throw std::runtime_error("no hash for " + stub);
}

// All that one call of install reported, in the order it came, so that tests can check the
// sequence and number of steps as well as the outcome.
struct Attempt {
    Result result;
    std::vector<std::wstring> statuses;
    std::vector<int> waits;
    std::vector<int> percents;
};

// Gives each test its own folder on disk and on the server, both named after the test, so files of
// one cannot satisfy another. The environment describes an installed, elevated copy that is
// allowed to update; a test then changes just the field whose effect it wants to see.
class Install : public testing::Test {
protected:
    void SetUp() override {
        test::trustTestCa();
        quitFlag = false;
        // Has to come before programFolder() is used: with an empty name that path would be the
        // test directory itself, and remove_all would wipe all of it.
        scenario_ = testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(programFolder());
        // The update folder below it is deliberately not created, so its absence later shows that
        // a refused install wrote nothing.
        fs::create_directories(programFolder());
        environment_.installedCopy = true;
        environment_.elevated = true;
        // File names are appended directly to this base and to updateFolder, so both must end in
        // their separator.
        environment_.downloadBase = test::httpsBase() + L"files/" + fs::u8path(scenario_).wstring() + L"/";
        environment_.updateFolder = (programFolder() / "update").wstring() + L"\\";
        // With an unsigned reference program an unsigned installer may start once its hash
        // matches. Tests about signatures put a signed stub here.
        environment_.referenceProgram = (test::serverDir() / "stub-unsigned.exe").wstring();
    }
    void TearDown() override { quitFlag = false; }

    fs::path programFolder() const { return ombrix::test::testTmpDir() / scenario_; }
    fs::path updateFolder() const { return programFolder() / "update"; }

    // Copies the stub's bytes to the server under the artifact's name, in the area named after the
    // test unless another is given.
    void publishStub(const std::string& stub, const std::string& artifact, const char* area = nullptr) {
        test::publish(std::string(area ? area : scenario_) + "/" + artifact,
                      test::readFile(test::serverDir() / stub));
    }

    // Works on a copy of environment_, because the wait put into it refers to the local run and
    // must not outlive this call. That wait notes the seconds and returns at once, so retries cost
    // no time. With realWaits the environment's own wait stays in place and run.waits remains
    // empty.
    Attempt attempt(const Release& release, bool realWaits = false) {
        Attempt run;
        InstallEnvironment environment = environment_;
        if (!realWaits) environment.wait = [&](int seconds) { run.waits.push_back(seconds); };
        run.result = install(
            release, [&](int percent) { run.percents.push_back(percent); },
            [&](const std::wstring& text) { run.statuses.push_back(text); }, environment);
        return run;
    }

    // The command line the stub recorded, once it has run (empty when it never did).
    std::wstring recordedCommandLine(const std::string& artifact, bool expectRun) {
        // The stub leaves its record next to itself, named after the artifact it was started as.
        fs::path record = updateFolder() / (artifact + ".cmdline.txt");
        // When a run is expected, this waits up to 100 x 50 ms = 5 seconds. Otherwise 10 x 50 ms =
        // 500 ms must pass without a record before the stub counts as not started.
        for (int i = 0; i < (expectRun ? 100 : 10) && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
        if (!fs::exists(record)) return {};
        // The file exists as soon as the stub opens it; the pause lets the stub finish writing.
        std::this_thread::sleep_for(50ms);
        std::string bytes = test::readFile(record);
        // The record holds raw wide characters, so the byte count is divided by their size, 2 on
        // Windows.
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }

    // A folder that was not created counts as empty. The order of a directory listing is not
    // defined, so sort before comparing several names.
    std::vector<std::string> filesLeft() const {
        std::vector<std::string> names;
        if (fs::exists(updateFolder()))
            for (const auto& entry : fs::directory_iterator(updateFolder())) names.push_back(entry.path().filename().string());
        return names;
    }

    // The name of the running test, which doubles as its folder name and its area on the server.
    std::string scenario_;
    InstallEnvironment environment_;
};

using test::underWine;

// Version 2.1.12 is well formed and not forced, so the hash and the artifact are the parts under
// test.
Release releaseOf(const std::string& artifact, const std::string& sha256) { return {"2.1.12", sha256, artifact, false}; }

TEST_F(Install, RefusalsTouchNeitherDiskNorNetwork) {
    const std::string hash = publishedHash("stub-unsigned.exe");
    // This test program is a portable copy: the real environment refuses, also when elevated.
    std::vector<std::wstring> statuses;
    // This overload takes no environment and so uses the real one of the test program, not
    // environment_.
    Result portable = install(releaseOf("setup.exe", hash), nullptr,
                              [&](const std::wstring& text) { statuses.push_back(text); });
    EXPECT_FALSE(portable.ok);
    EXPECT_EQ(portable.message,
              L"Only the installed copy in Program Files updates itself. Install Ombrix with its setup to get updates.");
    EXPECT_FALSE(fs::exists(fs::path(updateDirectory())));

    environment_.elevated = false;
    EXPECT_EQ(attempt(releaseOf("setup.exe", hash)).result.message,
              L"Turn on Run as administrator in Settings to install the update.");
    // Set back so that the refusals below come from the release data and not from the missing
    // rights.
    environment_.elevated = true;

    // Each name could lead out of the update folder or change the request. "C:setup.exe" has no
    // separator, yet Windows reads it as a path relative to the current folder of drive C. The
    // empty status list shows that the refusal came before the first download message.
    for (const char* artifact : {"..\\Ombrix.exe", "../Ombrix.exe", "sub\\setup.exe", "C:setup.exe", "..", "",
                                 "setup.exe\r\n", "setup%2e%2e.exe", "setup.exe?x=1"}) {
        Attempt refused = attempt(releaseOf(artifact, hash));
        EXPECT_EQ(refused.result.message, L"The update information is not valid.") << artifact;
        EXPECT_TRUE(refused.statuses.empty()) << "reached the download for " << artifact;
    }
    // One fault at a time: first a version of two parts, then a hash of 63 digits.
    EXPECT_EQ(attempt({"2.1", hash, "setup.exe", false}).result.message, L"The update information is not valid.");
    EXPECT_EQ(attempt(releaseOf("setup.exe", hash.substr(1))).result.message, L"The update information is not valid.");

    // Hash and artifact are valid here, so the plain http base is what gets refused.
    environment_.downloadBase = test::httpBase() + L"files/x/";
    EXPECT_EQ(attempt(releaseOf("setup.exe", hash)).result.message, L"The update server address is not secure (https).");
    EXPECT_FALSE(fs::exists(updateFolder()));
}

TEST_F(Install, MissingArtifactIsRetriedWithWaits) {
    // Nothing is published for this test, so each request ends in a 404. The hash is a real one,
    // which gets the release past the check of its form.
    Attempt missing = attempt(releaseOf("setup-2.1.12.exe", publishedHash("stub-unsigned.exe")));
    EXPECT_FALSE(missing.result.ok);
    EXPECT_EQ(missing.result.message, L"The update could not be downloaded and verified after 3 attempts. Try again later.");
    EXPECT_EQ(missing.statuses, (std::vector<std::wstring>{
                                    L"Downloading setup-2.1.12.exe...", L"Download failed: HTTP 404.",
                                    L"Downloading setup-2.1.12.exe again (attempt 2)...", L"Download failed: HTTP 404.",
                                    L"Downloading setup-2.1.12.exe again (attempt 3)...", L"Download failed: HTTP 404."}));
    // Three attempts have two waits between them, and none follows the last. After a failed
    // download they are 5 and 7 seconds; after a wrong hash, 7 and 9 as in the next test.
    EXPECT_EQ(missing.waits, (std::vector<int>{5, 7}));
    EXPECT_TRUE(filesLeft().empty());
}

TEST_F(Install, WrongHashIsNeverStarted) {
    publishStub("stub-unsigned.exe", "setup.exe");
    // Well formed, so the release is accepted and the mismatch shows only after the download.
    const std::string wrong(64, 'a');
    Attempt mismatch = attempt(releaseOf("setup.exe", wrong));
    EXPECT_FALSE(mismatch.result.ok);
    EXPECT_EQ(mismatch.waits, (std::vector<int>{7, 9}));
    const std::wstring expected = L"The downloaded file does not match the published SHA-256 (got " +
                                  widen(publishedHash("stub-unsigned.exe")) + L"); it was deleted.";
    // One for each of the three attempts: a mismatch is retried with a fresh download, and the bad
    // file is deleted each time.
    EXPECT_EQ(std::count(mismatch.statuses.begin(), mismatch.statuses.end(), expected), 3);
    EXPECT_EQ(recordedCommandLine("setup.exe", false), L"");
    EXPECT_TRUE(filesLeft().empty());
    ASSERT_FALSE(mismatch.percents.empty());
    // The transfer ran to its end, so the mismatch is not the result of a cut-off download.
    EXPECT_EQ(mismatch.percents.back(), 100);
}

TEST_F(Install, SecondAttemptMatchesAndStartsTheInstallerSilently) {
    publishStub("stub-unsigned.exe", "Ombrix-Setup-2.1.12.exe");
    // The release line may carry the hash in upper case; flaky/ corrupts the first attempt only.
    std::string upper = publishedHash("stub-unsigned.exe");
    // toupper is undefined for negative values other than EOF, hence the cast. Digits pass through
    // unchanged.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Release release;
    // Goes through the parser because that is what lowers the hash; the status text checked below
    // quotes release.sha256 in that form.
    ASSERT_TRUE(parseReleaseInfo("2.1.12:1:" + upper + ":Ombrix-Setup-2.1.12.exe", release));
    environment_.downloadBase = test::httpsBase() + L"flaky/" + fs::u8path(scenario_).wstring() + L"/";
    Attempt started = attempt(release);
    ASSERT_TRUE(started.result.ok) << started.result.message;
    EXPECT_EQ(started.result.message,
              L"Installing version 2.1.12. Ombrix closes now and starts again when the update is done.");
    // One wait for one mismatch: the first copy was corrupt, the second matched.
    EXPECT_EQ(started.waits, (std::vector<int>{7}));
    EXPECT_EQ(started.statuses.back(), L"Download verified (SHA-256 " + widen(release.sha256.substr(0, 16)) +
                                           L"...). Starting the installer.");
    const std::wstring installer = environment_.updateFolder + L"Ombrix-Setup-2.1.12.exe";
    // Compared as a whole, since a lost quote would break a path with spaces and a lost switch
    // would bring up dialogs or a restart. The log goes into the update folder, beside the
    // installer.
    EXPECT_EQ(recordedCommandLine("Ombrix-Setup-2.1.12.exe", true),
              L"\"" + installer + L"\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /relaunch=1 /LOG=\"" +
                  environment_.updateFolder + L"setup.log\"");
    EXPECT_FALSE(fs::exists(updateFolder() / "Ombrix-Setup-2.1.12.exe.part"));
}

// A signed program runs only an installer that Windows trusts and that its own publisher signed.
TEST_F(Install, SignedProgramWantsItsOwnPublisher) {
    // A signed reference program is what turns the signature and publisher checks on.
    environment_.referenceProgram = (test::serverDir() / "stub-signed-a.exe").wstring();
    struct Case {
        const char* stub;
        bool starts;
        // Only the start is compared; what follows names a signer or quotes the system.
        std::wstring messageStart;
    };
    // Each release carries the correct hash of its stub, even of the tampered one, so the hash
    // check passes and the signature alone decides.
    const Case cases[] = {
        {"stub-signed-a.exe", true, L"Installing version 2.1.12."},
        {"stub-signed-b.exe", false, L"The downloaded installer is signed by another publisher ("},
        {"stub-unsigned.exe", false, L"The downloaded installer is not signed"},
        // Refused by trust on Windows; under Wine, which trusts any root, by its other issuer.
        {"stub-signed-untrusted.exe", false,
         underWine() ? L"The downloaded installer is signed by another publisher ("
                     : L"Windows does not trust the signature of the downloaded installer: "},
        {"stub-tampered.exe", false, L"Windows does not trust the signature of the downloaded installer: "},
    };
    for (const Case& c : cases) {
        // Each row gets its own name, so the command line recorded by the stub that did start
        // cannot be taken for a run of another.
        const std::string artifact = std::string("signed-") + c.stub;
        publishStub(c.stub, artifact);
        Attempt outcome = attempt(releaseOf(artifact, publishedHash(c.stub)));
        EXPECT_EQ(outcome.result.ok, c.starts) << c.stub << ": " << testing::PrintToString(outcome.result.message);
        EXPECT_EQ(outcome.result.message.rfind(c.messageStart, 0), 0u)
            << c.stub << ": " << testing::PrintToString(outcome.result.message);
        // A refused signature is final: the same file would come again, so there is no wait and no
        // second attempt.
        EXPECT_TRUE(outcome.waits.empty()) << c.stub;
        if (!c.starts) {
            EXPECT_NE(outcome.result.message.find(L"It was not started and has been deleted."), std::wstring::npos);
            EXPECT_EQ(recordedCommandLine(artifact, false), L"") << c.stub;
            EXPECT_FALSE(fs::exists(updateFolder() / artifact)) << c.stub;
        } else {
            EXPECT_NE(recordedCommandLine(artifact, true), L"") << c.stub;
        }
    }
}

// What WinVerifyTrust and the signer reading make of each stub.
TEST_F(Install, SignaturesOfTheStubs) {
    struct Case {
        const char* stub;
        bool signedFile;
        bool trusted;
        const wchar_t* subject;
    };
    // The signer is reported even when the signature does not hold: the tampered stub still names
    // Publisher A with trusted false. A subject therefore proves nothing unless trusted is checked
    // as well.
    const Case cases[] = {
        {"stub-unsigned.exe", false, false, L""},
        {"stub-signed-a.exe", true, true, L"Ombrix Test Publisher A"},
        {"stub-signed-b.exe", true, true, L"Ombrix Test Publisher B"},
        // Wine's WinVerifyTrust accepts a chain to a root outside the root store; Windows does not.
        {"stub-signed-untrusted.exe", true, underWine(), L"Ombrix Test Publisher A"},
        {"stub-tampered.exe", true, false, L"Ombrix Test Publisher A"},
    };
    for (const Case& c : cases) {
        SignatureInfo info = readSignature((test::serverDir() / c.stub).wstring());
        EXPECT_EQ(info.signedFile, c.signedFile) << c.stub;
        EXPECT_EQ(info.trusted, c.trusted) << c.stub << " trust code " << std::hex << info.trustCode;
        EXPECT_NE(info.subject.find(c.subject), std::wstring::npos) << c.stub;
        if (c.signedFile) {
            // This stub has the same subject as stub-signed-a.exe and differs in its issuer, which
            // is why a publisher cannot be told by the subject alone. Making one side a
            // std::string compares the text instead of two pointers.
            const wchar_t* issuer = c.stub == std::string("stub-signed-untrusted.exe") ? L"Ombrix Update Untrusted CA"
                                                                                       : L"Ombrix Update Test CA";
            EXPECT_NE(info.issuer.find(issuer), std::wstring::npos) << c.stub;
        }
    }
}

TEST_F(Install, QuitDuringAWaitEndsCancelled) {
    // The last argument keeps the real wait, which is what the quit has to interrupt. Nothing is
    // published as absent.exe, so the first attempt fails at once.
    auto install = std::async(std::launch::async, [&] { return attempt(releaseOf("absent.exe", std::string(64, 'b')), true); });
    std::this_thread::sleep_for(1500ms);  // inside the 5-second wait after the first 404
    auto quitAt = std::chrono::steady_clock::now();
    requestQuit();
    // About 3.5 of the 5 seconds are left at the quit, so ending within 3 seconds already shows
    // that the wait was cut short. The 500 ms below demand that it happens promptly.
    ASSERT_EQ(install.wait_for(3s), std::future_status::ready);
    auto took = std::chrono::steady_clock::now() - quitAt;
    Attempt cancelled = install.get();
    EXPECT_EQ(cancelled.result.message, L"Cancelled.");
    EXPECT_LT(took, 500ms);
    EXPECT_TRUE(filesLeft().empty());
}

TEST_F(Install, HashesAndCleanUp) {
    // No install runs in this test, so nothing else would create the folder.
    fs::create_directories(updateFolder());
    struct Case {
        std::string bytes;
        std::string sha256;
    };
    // The first two are the well-known SHA-256 values of empty input and "abc". The long row has
    // no expected value and checks that hashing twice gives the same 64 digits.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(200000, 'x'), ""},  // longer than one chunk: against sha256sum below
    };
    for (const Case& c : cases) {
        fs::path file = updateFolder() / "hashed.bin";
        { std::ofstream(file, std::ios::binary) << c.bytes; }
        // The block above has closed the stream by now, so all bytes are in the file before it is
        // hashed.
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::string got = sha256File(handle);
        std::string again = sha256File(handle);  // seeks back to the start
        CloseHandle(handle);
        if (!c.sha256.empty()) {
            EXPECT_EQ(got, c.sha256);
        }
        EXPECT_EQ(again, got);
        EXPECT_EQ(got.size(), 64u);
    }
    // Failure gives an empty string, which cannot be mistaken for the hash of an empty file.
    EXPECT_EQ(sha256File(INVALID_HANDLE_VALUE), "");
    HANDLE stub = CreateFileW((test::serverDir() / "stub-signed-a.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(sha256File(stub), publishedHash("stub-signed-a.exe"));
    CloseHandle(stub);

    // The clean-up removes .exe files, whatever the case of the extension, and .part files. The
    // log of the last setup and foreign files stay, as does hashed.bin from the loop above.
    for (const char* name : {"old-setup.exe", "Setup.EXE", "x.exe.part", "setup.log", "notes.txt"})
        std::ofstream(updateFolder() / name) << "x";
    cleanOldDownloads(environment_.updateFolder);
    auto left = filesLeft();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"hashed.bin", "notes.txt", "setup.log"}));
}

}  // namespace
}  // namespace ombrix::update
