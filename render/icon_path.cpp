/*
 * Turns an icon's path text into polylines in a single pass, with no list of commands in between.
 * Parser::run picks the command letter and step reads its numbers and adds points to the open
 * subpath, with curves cut into short straight pieces. The current point, the subpath start and
 * the last cubic control carry over from one command to the next, so the text has to be read in
 * order.
 */
#include "render/icon_path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ombrix {
namespace {

constexpr double kPi = std::numbers::pi;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsNumber(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.'; }
bool isCommand(char c) { return c != 0 && std::strchr("MLHVCSQAZOERmlhvcsqazoer", c) != nullptr; }

void skipSeparators(const char*& p) {
    while (isSeparator(*p)) ++p;
}

// One number: sign, digits, optional point and digits (a digit on at least one side), optional
// exponent with digits. Skips separators before it.
bool readNumber(const char*& p, float& value) {
    skipSeparators(p);
    const char* start = p;
    const char* q = p;
    if (*q == '-' || *q == '+') ++q;
    const char* digits = q;
    while (isDigit(*q)) ++q;
    // A lone sign or point is no number, while "5." and ".5" are. A second point ends the number,
    // so "1.5.5" reads as 1.5 and .5.
    bool any = q != digits;
    if (*q == '.') {
        const char* fraction = ++q;
        while (isDigit(*q)) ++q;
        any = any || q != fraction;
    }
    if (!any) return false;
    if (*q == 'e' || *q == 'E') {
        // Taken as an exponent only when a digit follows. Since e is also the ellipse command,
        // "3e2" reads as 300, and a separator before the letter keeps the two apart.
        const char* e = q + 1;
        if (*e == '-' || *e == '+') ++e;
        if (isDigit(*e)) {
            while (isDigit(*e)) ++e;
            q = e;
        }
    }
    // from_chars takes no leading plus.
    const char* first = *start == '+' ? start + 1 : start;
    float v = 0;
    const auto result = std::from_chars(first, q, v);
    if (result.ec == std::errc::result_out_of_range) v = (*start == '-') ? -HUGE_VALF : HUGE_VALF;
    else if (result.ec != std::errc() || result.ptr != q) return false;
    value = v;
    p = q;
    return true;
}

// Takes exactly one character, since arc flags may be packed: "0110 4" gives the flags 0 and 1,
// then x 10 and y 4.
bool readFlag(const char*& p, bool& flag) {
    skipSeparators(p);
    if (*p != '0' && *p != '1') return false;
    flag = *p++ == '1';
    return true;
}

bool readNumbers(const char*& p, float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (!readNumber(p, values[i])) return false;
    }
    return true;
}

IconPoint plus(IconPoint a, IconPoint b) { return {a.x + b.x, a.y + b.y}; }

class Parser {
public:
    explicit Parser(std::vector<Subpath>& out) : out_(out) {}

    // A letter stays in force for the number groups after it: "M0 0 10 0 10 10" gives one subpath
    // of three points. Each turn consumes a letter or a number or fails, so the loop ends.
    bool run(const char* p) {
        char command = 0;
        for (;;) {
            skipSeparators(p);
            if (*p == 0) return true;
            if (isCommand(*p)) {
                command = *p++;
            } else if (startsNumber(*p)) {
                // The same command again; after M (m) the repetition is L (l).
                if (command == 0 || command == 'Z' || command == 'z') return false;
                if (command == 'M') command = 'L';
                if (command == 'm') command = 'l';
            } else {
                return false;
            }
            if (!step(command, p)) return false;
        }
    }

private:
    bool step(char command, const char*& p) {
        // Lower-case o, e and r are absolute like their capitals. The other lower-case commands
        // add the current point through base, which is zero for absolute ones.
        const bool relative = command >= 'a' && command <= 'z' && command != 'o' && command != 'e' && command != 'r';
        const char upper = static_cast<char>(command & ~0x20);
        const IconPoint base = relative ? current_ : IconPoint{0, 0};
        float v[7];
        switch (upper) {
            case 'M':
                if (!readNumbers(p, v, 2)) return false;
                current_ = plus(base, {v[0], v[1]});
                begin(current_);
                break;
            case 'L':
            case 'H':
            case 'V': {
                const int count = upper == 'L' ? 2 : 1;
                if (!readNumbers(p, v, count)) return false;
                IconPoint target = current_;
                if (upper == 'L') target = plus(base, {v[0], v[1]});
                else if (upper == 'H') target.x = base.x + v[0];
                else target.y = base.y + v[0];
                lineTo(target);
                break;
            }
            case 'C':
            case 'S': {
                IconPoint c1, c2, end;
                if (upper == 'C') {
                    if (!readNumbers(p, v, 6)) return false;
                    c1 = plus(base, {v[0], v[1]});
                    c2 = plus(base, {v[2], v[3]});
                    end = plus(base, {v[4], v[5]});
                } else {
                    if (!readNumbers(p, v, 4)) return false;
                    // The first control mirrors the last one about the current point: control (8,
                    // 6) and current (10, 10) give (12, 14). Without a cubic just before, it falls
                    // on the current point.
                    c1 = (previous_ == 'C' || previous_ == 'S')
                             ? IconPoint{2 * current_.x - control_.x, 2 * current_.y - control_.y}
                             : current_;
                    c2 = plus(base, {v[0], v[1]});
                    end = plus(base, {v[2], v[3]});
                }
                addCubic(openPath(), current_, c1, c2, end);
                control_ = c2;
                current_ = end;
                break;
            }
            case 'Q': {
                if (!readNumbers(p, v, 4)) return false;
                const IconPoint c = plus(base, {v[0], v[1]}), end = plus(base, {v[2], v[3]});
                Subpath& path = openPath();
                // The start point is already in the path, so i begins at 1. current_ must keep the
                // curve's start until the loop is done.
                for (int i = 1; i <= 10; ++i) {
                    const float t = i / 10.0f, u = 1 - t;
                    path.points.push_back({u * u * current_.x + 2 * u * t * c.x + t * t * end.x,
                                           u * u * current_.y + 2 * u * t * c.y + t * t * end.y});
                }
                current_ = end;
                break;
            }
            case 'A': {
                bool large = false, sweep = false;
                if (!readNumbers(p, v, 3) || !readFlag(p, large) || !readFlag(p, sweep) || !readNumbers(p, v + 3, 2))
                    return false;
                const IconPoint end = plus(base, {v[3], v[4]});
                addArc(openPath(), current_, v[0], v[1], v[2], large, sweep, end);
                current_ = end;
                break;
            }
            case 'Z':
                // The first point is not repeated at the end; the flag stands for the closing
                // line. With open_ back at -1, a following L starts a new subpath at start_.
                if (open_ >= 0) out_[open_].closed = true;
                current_ = start_;
                open_ = -1;
                break;
            case 'O':
            case 'E': {
                const int count = upper == 'O' ? 3 : 4;
                if (!readNumbers(p, v, count)) return false;
                const float rx = v[2], ry = upper == 'O' ? v[2] : v[3];
                addEllipse(out_, v[0], v[1], rx, ry);
                // The outline begins at its rightmost point and the pen is left there: after "O12
                // 12 3" it is at (15, 12), and a following L starts a new subpath from it.
                current_ = {v[0] + rx, v[1]};
                open_ = -1;
                break;
            }
            case 'R':
                if (!readNumbers(p, v, 5)) return false;
                addRoundRect(out_, v[0], v[1], v[2], v[3], v[4]);
                current_ = {v[0], v[1]};
                open_ = -1;
                break;
            default:
                return false;
        }
        previous_ = upper == 'M' ? 'L' : upper;
        return true;
    }

    void begin(IconPoint point) {
        out_.push_back(Subpath{{point}, false});
        open_ = static_cast<int>(out_.size()) - 1;
        start_ = point;
    }

    // Lets drawing commands follow Z, a closed shape or the start of the text, where no subpath is
    // open. The reference holds only until out_ grows.
    Subpath& openPath() {
        if (open_ < 0) begin(current_);
        return out_[open_];
    }

    void lineTo(IconPoint point) {
        openPath().points.push_back(point);
        current_ = point;
    }

    std::vector<Subpath>& out_;
    IconPoint current_{0, 0};
    IconPoint start_{0, 0};
    IconPoint control_{0, 0};
    // An index rather than a pointer, since push_back may move the subpaths; -1 when none is open.
    int open_ = -1;
    char previous_ = 0;
};

}  // namespace

bool parseIconPath(const char* text, std::vector<Subpath>& out) {
    if (!text) return true;
    return Parser(out).run(text);
}

// Evaluates the curve at t = 1/12 to 12/12 and leaves out p0, which the path must already end
// with. At i = 6 the weights are 1/8, 3/8, 3/8 and 1/8.
void addCubic(Subpath& path, IconPoint p0, IconPoint p1, IconPoint p2, IconPoint p3) {
    for (int i = 1; i <= 12; ++i) {
        const float t = i / 12.0f, u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        path.points.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
}

// Converts the two end points into a centre, a start angle and a sweep, then steps along the
// ellipse. From (10, 0) to (0, 10) with radii 10 and only sweep set, c is 1, the centre (0, 0),
// theta1 0 and delta a quarter turn, which gives 8 points.
void addArc(Subpath& path, IconPoint p0, float rxIn, float ryIn, float rotationDegrees, bool large, bool sweep,
            IconPoint p) {
    if (std::fabs(p0.x - p.x) < 1e-6 && std::fabs(p0.y - p.y) < 1e-6) return;
    double rx = std::fabs(rxIn), ry = std::fabs(ryIn);
    // A flat ellipse becomes a straight line, which also keeps zero radii out of the divisions
    // below.
    if (rx < 1e-6 || ry < 1e-6) {
        path.points.push_back(p);
        return;
    }
    const double phi = rotationDegrees * kPi / 180.0, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (p0.x - p.x) / 2.0, dy = (p0.y - p.y) / 2.0;
    const double x1 = cosPhi * dx + sinPhi * dy, y1 = -sinPhi * dx + cosPhi * dy;
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Radii too small to span the end points grow until they just do: ends 10 apart with radii 2
    // give lambda 6.25 and radii 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double d = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Once the radii have grown, the difference is about zero and may round below it; max keeps
    // the root from becoming NaN.
    double c = d > 0 ? std::sqrt(std::max(0.0, (rx * rx * ry * ry - d) / d)) : 0.0;
    // Two ellipses fit the end points and the sign picks one: with both flags clear, the quarter
    // turn above gets the centre (10, 10) instead.
    if (large == sweep) c = -c;
    const double cxp = c * rx * y1 / ry, cyp = -c * ry * x1 / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (p0.x + p.x) / 2.0;
    const double cy = sinPhi * cxp + cosPhi * cyp + (p0.y + p.y) / 2.0;
    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry, vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double theta1 = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // atan2 gives the shorter way round; a full turn is added or removed when the sweep flag asks
    // for the other direction.
    if (!sweep && delta > 0) delta -= 2 * kPi;
    if (sweep && delta < 0) delta += 2 * kPi;
    const int n = std::max(4, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 16))));
    for (int i = 1; i <= n; ++i) {
        const double theta = theta1 + i * delta / n;
        path.points.push_back({static_cast<float>(cx + rx * cosPhi * std::cos(theta) - ry * sinPhi * std::sin(theta)),
                               static_cast<float>(cy + rx * sinPhi * std::cos(theta) + ry * cosPhi * std::sin(theta))});
    }
    // The exact end replaces the computed one, so the next command joins without a rounding gap.
    path.points.back() = p;
}

void addEllipse(std::vector<Subpath>& out, float cx, float cy, float rx, float ry) {
    Subpath path{{}, true};
    path.points.reserve(48);
    for (int k = 0; k < 48; ++k) {
        const double a = k * 2 * kPi / 48;
        path.points.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
    }
    out.push_back(std::move(path));
}

void addRoundRect(std::vector<Subpath>& out, float x, float y, float w, float h, float r) {
    // At most half the shorter side, so the corners cannot overlap: w 10, h 4 and r 5 give 2.
    const float rr = std::min(std::min(w, h) / 2, r);
    const IconPoint centres[4] = {{x + w - rr, y + rr}, {x + w - rr, y + h - rr}, {x + rr, y + h - rr}, {x + rr, y + rr}};
    Subpath path{{}, true};
    path.points.reserve(28);
    // Goes round from the top right, each corner covering 90 degrees in six 15-degree steps. The
    // straight sides arise from joining one corner's last point to the next corner's first.
    for (int corner = 0; corner < 4; ++corner) {
        for (int step = 0; step < 7; ++step) {
            const double a = (-90.0 + 90.0 * corner + 15.0 * step) * kPi / 180.0;
            path.points.push_back({static_cast<float>(centres[corner].x + rr * std::cos(a)),
                                   static_cast<float>(centres[corner].y + rr * std::sin(a))});
        }
    }
    out.push_back(std::move(path));
}

}  // namespace ombrix
