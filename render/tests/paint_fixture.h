#pragma once
// Paints with a Painter of its own (so each test starts from a fresh Renderer) into a memory
// bitmap, on the back end of the test's parameter. The Direct2D cases skip themselves in the run
// with OMBRIX_NO_D2D set, where the GDI cases run as well as in the normal run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/painter.h"
#include "render/renderer.h"
#include "render/tests/surface.h"
#include "tests/support/test_env.h"

namespace ombrix::test {

enum class Backend { Direct2D, Gdi };

inline bool noD2dRun() { return GetEnvironmentVariableW(L"OMBRIX_NO_D2D", nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND; }

inline std::string backendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Direct2D ? "Direct2D" : "Gdi";
}

class PaintTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Direct2D && noD2dRun()) GTEST_SKIP() << "OMBRIX_NO_D2D is set";
        if (GetParam() == Backend::Gdi) painter_->ensureRenderer().d2dUnavailable = true;
    }

    bool direct2D() const { return GetParam() == Backend::Direct2D; }
    Painter& p() { return *painter_; }
    Renderer& renderer() { return painter_->ensureRenderer(); }

    // Clears the surface to the background and begins a paint of the whole surface.
    void begin(Surface& surface, COLORREF background) {
        surface.clear(background);
        const bool d2d = painter_->beginPaint(surface.dc(), surface.rect(), POINT{0, 0});
        ASSERT_EQ(d2d, direct2D());
        painter_->background = background;
        // As the UI does: the paint starts by covering its whole rectangle (a Direct2D target bound
        // to a DC does not start from the DC's pixels under Wine).
        painter_->fillRect(surface.rect(), background, 1.0f);
    }

    std::filesystem::path picturePath(const std::string& name) const {
        return testTmpDir() / (name + (direct2D() ? "-d2d.png" : "-gdi.png"));
    }

    std::unique_ptr<Painter> painter_ = std::make_unique<Painter>();
};

}  // namespace ombrix::test
