#include "engine/tests/engine_test_support.h"
#include "engine/tor_engine.h"
#include "tests/support/error_text.h"
#include <gtest/gtest.h>
#include <memory>
namespace ombrix {
namespace {
TEST(Probe, Utf8) {
    test::EngineFolders folders("probe");
    auto engine = std::make_unique<TorEngine>(folders.app.native());
    fprintf(stderr, "A\n");
    fprintf(stderr, "%s\n", test::errorOf([&]{ engine->perform("bridges.apply", {{"note", "\xff\xfe"}}); }).c_str());
    fprintf(stderr, "B\n");
    Json s = engine->state();
    fprintf(stderr, "C\n");
    fprintf(stderr, "%s\n", test::errorOf([&]{ engine->perform("settings.save", {{"settings", {{"note", "\xff\xfe"}}}}); }).c_str());
    fprintf(stderr, "D\n");
}
}
}
