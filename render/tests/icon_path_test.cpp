#include "render/icon_path.h"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "render/icon_table.h"
#include "render/icons.h"

namespace ombrix {
namespace {

std::vector<Subpath> parse(const char* text, bool* whole = nullptr) {
    std::vector<Subpath> out;
    const bool all = parseIconPath(text, out);
    if (whole) *whole = all;
    return out;
}

// Subpaths as "x,y x,y|" with a trailing "Z" on closed ones, coordinates rounded to 0.01.
std::string show(const std::vector<Subpath>& paths) {
    std::string text;
    for (const Subpath& path : paths) {
        for (size_t i = 0; i < path.points.size(); ++i) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%s%g,%g", i ? " " : "", std::round(path.points[i].x * 100) / 100,
                          std::round(path.points[i].y * 100) / 100);
            text += buffer;
        }
        text += path.closed ? "Z|" : "|";
    }
    return text;
}

TEST(IconPathLanguage, EdgeCases) {
    struct Case {
        const char* text;
        const char* expected;
        bool whole;
    };
    const Case cases[] = {
        {"M2 2 4 4", "2,2 4,4|", true},                       // repeated M is L
        {"m1 1 2 2", "1,1 3,3|", true},                       // repeated m is l, relative
        {"L5 5", "0,0 5,5|", true},                           // a line without M starts at (0, 0)
        {"M0 0h.01", "0,0 0.01,0|", true},                    // a dot
        {"M0 0L4 0L4 4Z", "0,0 4,0 4,4Z|", true},             // closed, three points
        {"T1 1", "", false},                                  // T is not in the language
        {"M1 1T2 2", "1,1|", false},                          // stops at T, keeps what it built
        {"M1-2L.5.5", "1,-2 0.5,0.5|", true},                 // numbers need no separator before a sign or point
        {"M1,1\tL2\n2", "1,1 2,2|", true},                    // comma, tab and line feed separate
        {"M1 1\rL2 2", "1,1|", false},                        // a carriage return ends the path
        {"M1 1L5. 5", "1,1 5,5|", true},                      // 5. is a number
        {"M1 1L. 5", "1,1|", false},                          // a point alone is not
        {"M1 1L1e1 2", "1,1 10,2|", true},                    // exponent
        {"M1 1L2e 2", "1,1|", false},                         // e without digits is not part of the number
        {"1 1", "", false},                                   // a number before the first command
        {"M1 1L2 2Z3 3", "1,1 2,2Z|", false},                 // a number right after Z
        {"M1 1L2", "1,1|", false},                            // a missing number
        {"M0 0H3V4h-1v-1", "0,0 3,0 3,4 2,4 2,3|", true},     // H, V and their relative forms
        {"M1 1L2 2Zl1 0", "1,1 2,2Z|1,1 2,1|", true},         // after Z the current point is the start
        {"M0 0A2 2 0 2 1 4 0", "0,0|", false},                // an arc flag of 2 ends the path
        {"M3 3A2 2 0 0 1 3 3", "3,3|", true},                 // an arc to itself appends nothing
        {"M0 0A0 2 0 0 1 4 0", "0,0 4,0|", true},             // rx 0 is a straight line
        {"M0 0X1 1", "0,0|", false},                          // an unknown letter
        {"", "", true},
    };
    for (const Case& c : cases) {
        bool whole = false;
        EXPECT_EQ(show(parse(c.text, &whole)), c.expected) << c.text;
        EXPECT_EQ(whole, c.whole) << c.text;
    }
    EXPECT_TRUE(parse(nullptr).empty());
}

TEST(IconPathLanguage, CurvesAndShapes) {
    // Cubic: 12 segments; quadratic: 10.
    EXPECT_EQ(parse("M0 0C0 10 10 10 10 0")[0].points.size(), 13u);
    EXPECT_EQ(parse("M0 0Q5 10 10 0")[0].points.size(), 11u);
    // S reflects the previous C's second control point; without a C before it uses the point.
    const auto smooth = parse("M0 0C0 4 4 4 4 0S8 -4 8 0");
    const auto plain = parse("M0 0C0 4 4 4 4 0C4 -4 8 -4 8 0");
    EXPECT_EQ(show(smooth), show(plain));
    // Relative cubic.
    EXPECT_EQ(show(parse("M1 1c0 4 4 4 4 0")), show(parse("M1 1C1 5 5 5 5 1")));
    // O: 48 points, closed; then L starts a new subpath at (cx + r, cy).
    const auto circle = parse("O12 12 3L0 0");
    ASSERT_EQ(circle.size(), 2u);
    EXPECT_EQ(circle[0].points.size(), 48u);
    EXPECT_TRUE(circle[0].closed);
    EXPECT_NEAR(circle[0].points[0].x, 15, 1e-5);
    EXPECT_EQ(show({circle[1]}), "15,12 0,0|");
    // E, R: R's radius is at most half the smaller side; after R the point is its top-left.
    EXPECT_EQ(parse("E5 5 4 2")[0].points.size(), 48u);
    const auto box = parse("R0 0 10 4 5L9 9");
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[0].points.size(), 28u);
    EXPECT_NEAR(box[0].points[0].x, 8, 1e-5);  // top-right corner starts at (x + w - 2, y)
    EXPECT_NEAR(box[0].points[0].y, 0, 1e-5);
    EXPECT_EQ(show({box[1]}), "0,0 9,9|");
}

TEST(IconPathLanguage, ArcFlattening) {
    // A quarter circle of radius 10 (pi/2 > 0.9 rad): ceil((pi/2) / (pi/16)) = 8 segments.
    const auto quarter = parse("M10 0A10 10 0 0 1 0 10");
    ASSERT_EQ(quarter[0].points.size(), 9u);
    EXPECT_EQ(quarter[0].points.back().x, 0);
    EXPECT_EQ(quarter[0].points.back().y, 10);
    EXPECT_NEAR(quarter[0].points[4].x, 10 * std::cos(std::numbers::pi / 4), 1e-4);
    // 0.9 rad: 5 segments. Chord of a 0.9-rad arc on a circle of radius 10.
    char text[128];
    std::snprintf(text, sizeof text, "M10 0A10 10 0 0 1 %f %f", 10 * std::cos(0.9), 10 * std::sin(0.9));
    EXPECT_EQ(parse(text)[0].points.size(), 6u);
    // A tiny arc: still 4 segments.
    EXPECT_EQ(parse("M10 0A10 10 0 0 1 10 0.01")[0].points.size(), 5u);
    // Radii too small for the end points: a half ellipse with radii scaled by sqrt(lambda).
    const auto half = parse("M0 0A1 1 0 0 1 10 0");
    const auto& pts = half[0].points;
    ASSERT_EQ(pts.size(), 17u);  // pi / (pi/16)
    EXPECT_NEAR(pts[8].x, 5, 1e-4);
    EXPECT_NEAR(std::fabs(pts[8].y), 5, 1e-4);
}

TEST(IconTable, EverySlotParsesWholeAndStaysInItsBox) {
    for (const IconRow& row : kIconTable) {
        std::vector<Subpath> strokes, fills;
        EXPECT_TRUE(parseIconPath(row.stroke, strokes)) << "icon " << row.id;
        EXPECT_TRUE(parseIconPath(row.fill, fills)) << "icon " << row.id;
        EXPECT_FALSE(strokes.empty()) << "icon " << row.id;
        EXPECT_EQ(!fills.empty(), row.id == 50) << "icon " << row.id;
    }
    for (int id = 1; id <= 68; ++id) {
        const IconPath& icon = iconPaths(id);
        EXPECT_FALSE(icon.strokes.empty()) << "icon " << id;
        for (const auto* list : {&icon.strokes, &icon.fills}) {
            for (const Subpath& path : *list) {
                for (const IconPoint& p : path.points) {
                    EXPECT_TRUE(p.x >= 0 && p.x <= 24 && p.y >= 0 && p.y <= 24) << "icon " << id << " " << p.x << "," << p.y;
                }
            }
        }
    }
    EXPECT_TRUE(iconPaths(0).strokes.empty());
    EXPECT_EQ(&iconPaths(69), &iconPaths(68));
    EXPECT_EQ(&iconPaths(-1), &iconPaths(68));
}

TEST(IconTable, GearIsBuiltInCode) {
    const IconPath& gear = iconPaths(kGearIcon);
    ASSERT_EQ(gear.strokes.size(), 2u);
    EXPECT_EQ(gear.strokes[0].points.size(), 56u);
    EXPECT_TRUE(gear.strokes[0].closed);
    EXPECT_EQ(gear.strokes[1].points.size(), 48u);
    // The first tooth points up: its flat top at radius 10.2 around -90 degrees.
    EXPECT_NEAR(gear.strokes[0].points[1].y, 12 - 10.2 * std::cos(8 * std::numbers::pi / 180), 1e-4);
}

}  // namespace
}  // namespace ombrix
