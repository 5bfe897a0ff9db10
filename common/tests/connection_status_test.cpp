/*
 * Pins the verdict connectionStatus gives for a table of JSON snapshots, including ones with
 * missing or wrongly typed members.
 */
#include "common/connection_status.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

TEST(ConnectionStatus, Verdicts) {
    struct Case {
        const char* snapshot;
        int verdict;
    };
    // Verdict 0 covers snapshots that are not objects, running or ready not being the boolean
    // true, a non-empty lastError text, and an "unverified" exit. With those passed, "verified"
    // and "error" give 2, and other or absent exit states give 1. A lastError of 5 is no text and
    // does not lower the verdict.
    const Case cases[] = {
        {R"({})", 0},
        {R"(null)", 0},
        {R"([])", 0},
        {R"({"running": false, "ready": true, "exit": {"state": "verified"}})", 0},
        {R"({"running": true, "ready": false, "exit": {"state": "verified"}})", 0},
        {R"({"running": 1, "ready": true})", 0},
        {R"({"running": true, "ready": true, "lastError": "Tor stopped", "exit": {"state": "verified"}})", 0},
        {R"({"running": true, "ready": true, "lastError": "", "exit": {"state": "verified"}})", 2},
        {R"({"running": true, "ready": true, "lastError": 5, "exit": {"state": "verified"}})", 2},
        {R"({"running": true, "ready": true, "exit": {"state": "verified"}})", 2},
        {R"({"running": true, "ready": true, "exit": {"state": "error"}})", 2},
        {R"({"running": true, "ready": true, "exit": {"state": "unverified"}})", 0},
        {R"({"running": true, "ready": true, "exit": {"state": "checking"}})", 1},
        {R"({"running": true, "ready": true, "exit": {"state": "stale"}})", 1},
        {R"({"running": true, "ready": true, "exit": {"state": ""}})", 1},
        {R"({"running": true, "ready": true, "exit": {"state": 2}})", 1},
        {R"({"running": true, "ready": true, "exit": "verified"})", 1},
        {R"({"running": true, "ready": true})", 1},
    };
    // EXPECT_EQ continues after a mismatch, so one run reports each failing row by its snapshot.
    for (const auto& c : cases) EXPECT_EQ(connectionStatus(Json::parse(c.snapshot)), c.verdict) << c.snapshot;
}

}  // namespace
}  // namespace ombrix
