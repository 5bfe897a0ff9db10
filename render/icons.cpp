/*
 * Keeps one prepared set of polylines per icon, so finding an icon by id is an array lookup. The
 * first iconPaths call parses the table rows and adds the computed gear; later calls share that
 * result, and the returned reference stays valid until the program exits.
 */
#include "render/icons.h"

#include <cmath>
#include <numbers>

#include "render/icon_table.h"

namespace ombrix {

int iconSlot(int id) { return static_cast<unsigned>(id) > 68u ? 68 : id; }

const IconPath& iconPaths(int id) {
    static const std::array<IconPath, 69> slots = buildIconTable();
    return slots[iconSlot(id)];
}

std::array<IconPath, 69> buildIconTable() {
    std::array<IconPath, 69> slots;
    for (const IconRow& row : kIconTable) {
        // The id indexes the array directly, so rows must stay within 0 to 68.
        parseIconPath(row.stroke, slots[row.id].strokes);
        parseIconPath(row.fill, slots[row.id].fills);
    }
    buildGearIcon(slots[kGearIcon]);
    return slots;
}

// Eight teeth rising from a root circle of 7.6 to flat tops of 10.2 spanning 16 degrees, the
// root arc between them in 4.25-degree steps; a hub of radius 3.
void buildGearIcon(IconPath& gear) {
    struct Polar {
        float degrees;
        float radius;
    };
    Subpath outline{{}, true};
    outline.points.reserve(56);
    for (int tooth = 0; tooth < 8; ++tooth) {
        // Tooth 0 points up, at -90. The points stop at a + 26.75 because the next tooth starts at
        // a + 31, one more 4.25-degree step along the root.
        const float a = 45.0f * tooth - 90.0f;
        const Polar points[7] = {{a - 14, 7.6f},    {a - 8, 10.2f},   {a + 8, 10.2f},   {a + 14, 7.6f},
                                 {a + 18.25f, 7.6f}, {a + 22.5f, 7.6f}, {a + 26.75f, 7.6f}};
        for (const Polar& p : points) {
            const double t = p.degrees * std::numbers::pi / 180.0;
            outline.points.push_back(
                {static_cast<float>(12 + p.radius * std::cos(t)), static_cast<float>(12 + p.radius * std::sin(t))});
        }
    }
    gear.strokes.push_back(std::move(outline));
    addEllipse(gear.strokes, 12, 12, 3, 3);
}

}  // namespace ombrix
