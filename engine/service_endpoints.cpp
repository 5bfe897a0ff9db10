#include "engine/service_endpoints.h"

#include "common/build_config.h"

#ifdef OMBRIX_TEST_ENDPOINTS
#include <windows.h>
#endif

namespace ombrix {

namespace {

#ifdef OMBRIX_TEST_ENDPOINTS
// Builds for the private test network only: a test names one of the test services' other answers
// (an invalid document, a slow or short reply) through its own environment. Release builds read
// nothing here.
std::string overrideOr(const char* variable, const char* built) {
    char value[2048];
    const DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string(built);
}
#else
std::string overrideOr(const char*, const char* built) { return built; }
#endif

}  // namespace

std::string exitCheckUrl() { return overrideOr("OMBRIX_TEST_EXIT_CHECK_URL", kExitCheckUrl); }

std::string speedTestUrl() { return overrideOr("OMBRIX_TEST_SPEED_TEST_URL", kSpeedTestUrl); }

}  // namespace ombrix
