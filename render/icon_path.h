#pragma once
// The icon path language: SVG path commands without T, plus O (circle), E (ellipse) and R (rounded
// rectangle), flattened into polylines while parsed. Pure.
#include <vector>

namespace ombrix {

struct IconPoint {
    float x;
    float y;
};

struct Subpath {
    std::vector<IconPoint> points;
    bool closed = false;
};

struct IconPath {
    std::vector<Subpath> strokes;
    std::vector<Subpath> fills;
};

// Appends the subpaths of the text; at the first error it stops and keeps what it built.
// Answers whether the whole text was read (a null text counts as empty).
bool parseIconPath(const char* text, std::vector<Subpath>& out);

// The flatteners, appending to the last subpath of out (the arc and the cubic) or adding their
// own closed subpath (the ellipse and the rounded rectangle).
void addCubic(Subpath& path, IconPoint p0, IconPoint p1, IconPoint p2, IconPoint p3);
void addArc(Subpath& path, IconPoint p0, float rx, float ry, float rotationDegrees, bool large, bool sweep, IconPoint p);
void addEllipse(std::vector<Subpath>& out, float cx, float cy, float rx, float ry);
void addRoundRect(std::vector<Subpath>& out, float x, float y, float w, float h, float r);

}  // namespace ombrix
