#pragma once
// An engine object without Tor whose curl runs are the scripted stand-in (engine_fake_tor): for
// what real curl and the test services cannot be made to do on time, such as a run past its time
// limit, both limits at once, or curl's own failure codes.
#include "engine/engine_impl.h"
#include "engine/tests/engine_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::test {

class ScriptedCurlTest : public testing::Test {
protected:
    // Folders named after the test; a GeoIP file that places 203.0.113.0/24 in NL.
    void SetUp() override;

    // Launches the scripted child with these steps into the record.
    void launchScript(ManagedProcess& record, const std::vector<std::wstring>& steps);
    // Calls poll every 10 ms until the record is idle; fails the test after 20 s.
    void pollUntilIdle(const ManagedProcess& record, const std::function<void()>& poll);

    std::unique_ptr<EngineFolders> folders;
    std::unique_ptr<TorEngine::Impl> engine;
};

// "level: message" of the newest log entry.
std::string lastLog(const Json& state);

}  // namespace ombrix::test
