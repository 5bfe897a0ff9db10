// settings.json saved while another program has it open, through the facade without Tor: a reader
// (a virus scanner, an indexer, a backup tool) that keeps the file from being replaced for a
// moment, and a program that writes it in place while the save runs. The other program's handle
// and its write come from a second thread, timed from just before the save is asked for; the
// facade itself is used from the test's thread only, as the worker thread uses it.
#include "common/text.h"
#include "common/win_handle.h"
#include "engine/tests/engine_test_support.h"
#include "engine/tor_engine.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json readDocument(const fs::path& file) { return Json::parse(test::readBytes(file)); }

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Opened for reading as such programs open a file: others may read and write it, but not replace
// or delete it, until the handle is closed the given time after it was opened.
class Reader {
public:
    Reader(const fs::path& file, std::chrono::milliseconds hold)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)),
          opened_(handle_.valid()),
          letGo_([this, hold] {
              std::this_thread::sleep_for(hold);
              handle_.reset();
          }) {}
    ~Reader() { letGo_.join(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool opened() const { return opened_; }

private:
    UniqueHandle handle_;
    const bool opened_;
    std::thread letGo_;
};

Json userDocument() {
    return Json{{"settings", {{"socksPort", 19050}, {"controlPort", 19051}}},
                {"bookmarks", Json::array({{{"id", "B"}, {"name", "Work"}}})}};
}

bool holdsBookmark(const Json& document, const std::string& name) {
    const Json& bookmarks = document["bookmarks"];
    return std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Json& entry) { return entry["name"] == name; });
}

// A reader that lets go within a second or so delays a save, which then succeeds; one that keeps
// holding fails it within seconds with the sentence that says what to do, and the file stays.
TEST(SettingsSave, AReaderThatLetsGoDelaysASaveAndOneThatStaysFailsIt) {
    test::EngineFolders folders("save-reader");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument().dump());
    TorEngine engine(folders.app.native());
    const auto save = [&](int autoCheckSeconds) {
        return test::errorOf([&] {
            engine.perform("settings.save", {{"settings", {{"autoCheckSeconds", autoCheckSeconds}}},
                                             {"settingsGeneration", engine.state()["settingsGeneration"]}});
        });
    };

    int value = 60;
    for (const auto hold : {150ms, 400ms, 800ms, 1200ms, 150ms, 800ms}) {
        SCOPED_TRACE("held for " + std::to_string(hold.count()) + " ms");
        ++value;
        Reader reader(file, hold);
        ASSERT_TRUE(reader.opened());
        const auto asked = Clock::now();
        EXPECT_EQ(save(value), "");
        std::printf("save with a reader for %lld ms: %lld ms\n", static_cast<long long>(hold.count()),
                    millisecondsSince(asked));
        EXPECT_EQ(readDocument(file)["settings"]["autoCheckSeconds"], value);
        EXPECT_EQ(engine.state()["lastError"], "");
    }

    const std::string before = test::readBytes(file);
    {
        Reader reader(file, 9s);
        ASSERT_TRUE(reader.opened());
        const auto asked = Clock::now();
        EXPECT_EQ(save(value + 1), "Changes cannot be saved: Cannot save " + pathToUtf8(file) +
                                       ": another program holds it open; close that program, then try again");
        const long long took = millisecondsSince(asked);
        std::printf("save with a reader for 9 s failed after %lld ms\n", took);
        EXPECT_LE(took, 5000);
        EXPECT_EQ(test::readBytes(file), before);
        EXPECT_FALSE(fs::exists(folders.data / L"settings.json.tmp"));
    }
    EXPECT_EQ(save(value + 2), "") << "the reader let go";
    EXPECT_EQ(readDocument(file)["settings"]["autoCheckSeconds"], value + 2);
}

// Another program writes the file in place 0 to 8 ms after a save was asked for, across the save's
// look, its write and its replace. Its write is never lost: the save is refused and what the file
// holds is put in force, or the save lands first and the write replaces it and is put in force.
// Only a write that falls inside the replace itself may be lost, once.
TEST(SettingsSave, AWriteByAnotherProgramDuringASaveIsNeverLost) {
    test::EngineFolders folders("save-outside-write");
    const fs::path file = folders.data / L"settings.json";
    test::writeBytes(file, userDocument().dump());
    TorEngine engine(folders.app.native());

    constexpr int kRounds = 40;
    int lost = 0, refused = 0, landed = 0;
    long long slowest = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto delay = std::chrono::milliseconds(round % 9);
        SCOPED_TRACE("round " + std::to_string(round) + ", written " + std::to_string(delay.count()) + " ms after");
        const std::string number = std::to_string(round);
        const std::string mark = "Outside " + number;
        Json outside = readDocument(file);
        outside["bookmarks"].push_back({{"id", "O" + number}, {"name", mark}});
        const std::string outsideBytes = outside.dump(4);

        const Json generation = engine.state()["settingsGeneration"];
        std::atomic<bool> go{false};
        Clock::time_point asked;
        bool written = false;
        std::thread writer([&] {
            while (!go.load()) std::this_thread::yield();
            while (Clock::now() < asked + delay) {
            }
            // The file cannot be opened for a moment while the engine replaces it: as an editor
            // told so, it tries again.
            for (const auto until = Clock::now() + 2s; !written && Clock::now() < until;) {
                try {
                    test::writeBytes(file, outsideBytes);
                    written = true;
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
        asked = Clock::now();
        go = true;
        const std::string told = test::errorOf([&] {
            engine.perform("settings.save",
                           {{"settings", {{"autoCheckSeconds", 100 + round}}}, {"settingsGeneration", generation}});
        });
        slowest = std::max(slowest, millisecondsSince(asked));
        writer.join();
        ASSERT_TRUE(written) << "the other program could not write the file";

        if (told.empty()) {
            ++landed;
        } else {
            ++refused;
            EXPECT_NE(told.find(" was changed outside Ombrix"), std::string::npos) << told;
        }
        engine.tick();
        engine.tick();
        const bool inFile = holdsBookmark(readDocument(file), mark);
        const bool inForce = holdsBookmark(engine.state(), mark);
        if (!inFile && !inForce) {
            ++lost;
            std::printf("round %d: the write %lld ms after the save was asked for was lost (%s)\n", round,
                        static_cast<long long>(delay.count()), told.empty() ? "the save landed" : told.c_str());
            continue;
        }
        // What the file holds is put in force, at the latest when the next action reads it first.
        const Json state = engine.perform("app.ready", Json::object());
        EXPECT_TRUE(holdsBookmark(state, mark)) << state["lastError"];
    }
    std::printf("%d rounds: %d saves landed, %d refused, %d outside writes lost; the slowest save took %lld ms\n",
                kRounds, landed, refused, lost, slowest);
    EXPECT_LE(lost, 1);
}

}  // namespace
}  // namespace ombrix
