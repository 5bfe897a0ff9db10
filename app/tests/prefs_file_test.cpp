// native-ui.json on disk: what is read from good, invalid and hostile files, and when it is written.
#include "app/prefs_file.h"

#include "tests/support/error_text.h"
#include "tests/support/test_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// Deletes whatever an earlier run left behind, so a test starts from an empty folder. Each test
// passes its own name, which keeps their files apart.
fs::path freshFolder(const char* name) {
    fs::path folder = test::testTmpDir() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode stops newline translation, so the file holds exactly the bytes given and the size
// cases below stay exact. The stream is a temporary that closes at the end of the statement, so
// the file is complete before the next read.
void writeRaw(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PrefsFile, ReadsAnObjectAndTreatsEverythingElseAsAbsent) {
    const fs::path folder = freshFolder("read");
    PrefsFile prefs(folder);
    EXPECT_EQ(prefs.read(), Json::object()) << "missing";

    // Valid JSON of 26 bytes. Spaces after it are legal, so the two size cases differ in length
    // alone: kSizeLimit bytes are still read, kSizeLimit + 1 count as absent. In the nesting cases
    // the outer object is one level, so 63 arrays inside it make 64.
    const std::string padded = R"({"window": {"width": 900}})";
    const struct {
        const char* name;
        std::string bytes;
        Json expected;
    } cases[] = {
        {"object", padded, Json::parse(padded)},
        {"array", "[1, 2]", Json::object()},
        {"invalid", "{\"window\": ", Json::object()},
        {"comment", "{} // note", Json::object()},
        {"empty", "", Json::object()},
        {"exactly 1 MiB", padded + std::string(PrefsFile::kSizeLimit - padded.size(), ' '), Json::parse(padded)},
        {"one byte more", padded + std::string(PrefsFile::kSizeLimit - padded.size() + 1, ' '), Json::object()},
        {"nested 64 levels", "{\"x\": " + std::string(63, '[') + std::string(63, ']') + "}",
         Json::parse("{\"x\": " + std::string(63, '[') + std::string(63, ']') + "}")},
        {"nested 25,000 levels", "{\"x\": " + std::string(25000, '[') + std::string(25000, ']') + "}", Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One PrefsFile reads every case from the same path, so read() has to go back to the disk
        // on each call.
        writeRaw(prefs.path(), c.bytes);
        EXPECT_EQ(prefs.read(), c.expected);
    }
    // The file has to go first, as a folder cannot be created at a path a file occupies.
    fs::remove(prefs.path());
    fs::create_directory(prefs.path());
    EXPECT_EQ(prefs.read(), Json::object()) << "a folder in its place";
}

TEST(PrefsFile, WritesOnlyWhenTheTextChanged) {
    const fs::path folder = freshFolder("write");
    PrefsFile prefs(folder);
    Json document{{"ui", {{"page", "overview"}, {"name", "Zürich"}}}, {"window", {{"width", 1000}}}};
    EXPECT_TRUE(prefs.save(document));
    const std::string text = readRaw(prefs.path());
    // Fixes the written form: keys sorted (name before page, though given the other way round),
    // two spaces of indent, and "ü" as plain UTF-8, not as an escape.
    EXPECT_EQ(text, "{\n  \"ui\": {\n    \"name\": \"Zürich\",\n    \"page\": \"overview\"\n  },\n"
                    "  \"window\": {\n    \"width\": 1000\n  }\n}");
    EXPECT_FALSE(fs::exists(folder / "native-ui.json.tmp"));

    // The same document again touches nothing: a file put in its place stays.
    writeRaw(prefs.path(), "sentinel");
    // The comparison is with the text this object last saved, not with what the disk holds now.
    EXPECT_FALSE(prefs.save(document));
    EXPECT_EQ(readRaw(prefs.path()), "sentinel");

    document["ui"]["page"] = "route";
    EXPECT_TRUE(prefs.save(document));
    // A second PrefsFile has no memory of the save, so the document must come from the file.
    EXPECT_EQ(PrefsFile(folder).read(), document);
}

TEST(PrefsFile, FailuresKeepTheOldFileAndTryAgainNextTime) {
    const fs::path folder = freshFolder("fail");
    PrefsFile prefs(folder);
    ASSERT_TRUE(prefs.save(Json{{"ui", {{"n", 1}}}}));
    const std::string old = readRaw(prefs.path());

    // The temporary file cannot be written: a folder stands in its way.
    fs::create_directory(folder / "native-ui.json.tmp");
    EXPECT_EQ(test::errorOf([&] { prefs.save(Json{{"ui", {{"n", 2}}}}); }), "Could not save interface preferences.");
    EXPECT_EQ(readRaw(prefs.path()), old);
    fs::remove(folder / "native-ui.json.tmp");
    // The same document as in the failed call: had save() remembered it before the write
    // succeeded, it would return false here and the change would be lost.
    EXPECT_TRUE(prefs.save(Json{{"ui", {{"n", 2}}}})) << "the failed text was not remembered";

    // The replacement fails: the target is a folder now.
    fs::remove(prefs.path());
    fs::create_directory(prefs.path());
    // A new value, n = 3, so the save cannot be skipped as unchanged and gets as far as the
    // replacement. The message tells this stage from a failed write.
    EXPECT_EQ(test::errorOf([&] { prefs.save(Json{{"ui", {{"n", 3}}}}); }),
              "Could not replace interface preferences.");

    // Text that is not UTF-8 is refused as a save error, not written.
    EXPECT_EQ(test::errorOf([&] { prefs.save(Json{{"ui", {{"bad", std::string("\xff\xfe")}}}}); }),
              "Could not save interface preferences.");
}

}  // namespace
}  // namespace ombrix
