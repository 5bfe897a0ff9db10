// The Overview page: the hero card with the status orb, chips and traffic chart, the four
// statistic tiles, the exit identity card and the route card with its diagram.
#include <cstring>

#include "common/connection_status.h"
#include "common/text.h"
#include "ui/countries.h"
#include "ui/formatters.h"
#include "ui/json_getters.h"
#include "ui/input_rules.h"
#include "ui/route_diagram.h"
#include "ui/ui_impl.h"

namespace ombrix {

namespace {

constexpr unsigned kCentredEllipsis = TextFlag::VCenter | TextFlag::Ellipsis;            // 0x24
constexpr unsigned kWrapped = TextFlag::Wrap | TextFlag::Ellipsis;                       // 0x30
constexpr unsigned kCentredBoth = TextFlag::Center | TextFlag::VCenter | TextFlag::Ellipsis;  // 0x25

// An all-zero rectangle counts as absent here. Only the width is tested, so a rectangle with width
// but no height still passes.
bool present(const RECT& r) { return r.right > r.left; }

// One statistic tile, built afresh for each paint. The title points at a literal and is not owned,
// while value and detail own their text. With `split` set, the detail is ignored and the download
// and upload totals are drawn in its place.
struct StatTile {
    int icon;
    COLORREF colour;
    const wchar_t* title;
    std::wstring value;
    std::wstring detail;
    bool split;
};

}  // namespace

// The hero, exit and route cards are tested against the clip with the shadow margin added, because
// a shadow falls outside its card's rectangle and would otherwise be cut off in a partial repaint.
// The tiles make the same test one by one in paintOverviewTiles.
void NativeUi::Impl::paintOverview(Painter& p) {
    if (inPaintClip(rects.heroRect, shadowMargin())) paintOverviewHero(p);
    paintOverviewTiles(p);
    if (inPaintClip(rects.exitCardRect, shadowMargin())) paintExitCard(p);
    if (inPaintClip(rects.routeCardRect, shadowMargin())) paintRouteCard(p);
}

// Paints back to front: card and top strip, orb, text column with chips, then the chart. The card
// fill has to come first because it covers whatever the later steps draw. The banner is fetched
// once, so strip, orb and title share the same colour within a paint.
void NativeUi::Impl::paintOverviewHero(Painter& p) {
    const RECT& hero = rects.heroRect;
    const StatusBanner banner = statusBanner();
    p.dropShadow(hero, scalef(18), 4);
    p.fillRoundRectBordered(hero, scalef(18), palette.cardBg, palette.border);
    // The muted state is recognised by its colour, not by a flag. It gives the strip neutral
    // border colours and the title the normal text colour.
    const bool mutedBanner = banner.colour == palette.mutedText;
    // The strip is inset by 22 on each side, more than the corner radius of 18, so it lies on the
    // straight part of the top edge.
    p.fillRoundRectGradient(RECT{hero.left + scale(22), hero.top, hero.right - scale(22), hero.top + scale(2)}, 1.0f,
                            mutedBanner ? palette.strongBorder : banner.colour,
                            mutedBanner ? palette.border : palette.accent2, false);

    // Status orb.
    const RECT& ring = rects.ringRect;
    const float cx = static_cast<float>(ring.left + ring.right) / 2.0f;
    const float cy = static_cast<float>(ring.top + ring.bottom) / 2.0f;
    // The 14 units taken off leave room for the thick ring inside its rectangle: at scale 1 a ring
    // 140 wide gives R = 56. A ring that was not laid out gives a negative R, and the orb is
    // skipped.
    const float R = static_cast<float>(ring.right - ring.left) / 2.0f - scalef(14);
    const bool running = jsonBool(state, "running", false);
    // A status of 2 counts as protected only while lastError is empty; with an error present the
    // orb keeps the weaker glow and does not get the success arc.
    const bool isProtected = connectionStatus(state) == 2 && jsonString(state, "lastError", "").empty();
    if (R > 0) {
        if (running) {
            // The glow reaches 44 beyond the ring but is cut to the distance to the hero's left,
            // top and bottom edges, so it does not spill over the card there. With R = 56 it wants
            // 100; a centre 90 below the top edge limits it to 87.
            const float glow = std::min({R + scalef(44), cx - static_cast<float>(hero.left) - 2.0f,
                                         cy - static_cast<float>(hero.top) - 3.0f,
                                         static_cast<float>(hero.bottom) - cy - 3.0f});
            const int percent = isProtected ? (dark ? 30 : 22) : (dark ? 20 : 14);
            if (glow > 0) p.radialGlow(cx, cy, glow, banner.colour, percent, palette.cardBg);
        }
        p.fillCircle(cx, cy, std::max(0.0f, R - scalef(6)), tint(palette.cardBg, banner.colour), 1.0f);
        // The full circle is the track under the progress arc, so the part not yet reached stays
        // visible.
        p.strokeCircle(cx, cy, R, scalef(9), palette.border, 1.0f);
        if (banner.progress > 0) {
            COLORREF from = palette.accent, to = palette.accent2;
            if (isProtected) from = palette.success, to = palette.tone5;
            else if (banner.colour == palette.danger) from = palette.danger, to = palette.warning;
            // Progress is a percentage and one percent is 3.6 degrees: 25 sweeps 90 degrees and
            // 100 closes the circle.
            p.drawGradientArc(cx, cy, R, scalef(9), -90.0f, static_cast<float>(banner.progress) * 3.6f, from, to, 1.0f);
        }
        // Drawn over the progress arc. updateSpinnerTimer owns this flag; once it is cleared, the
        // next paint of the ring leaves the moving arc out.
        if (spinnerRunning)
            p.drawGradientArc(cx, cy, R, scalef(9), spinnerAngle - 90.0f, 70.0f, palette.accent, palette.accent2, 0.9f);
        // The icon box is 0.9 of the radius and built from an integer half, so it stays centred: R
        // = 56 gives S = 50 and H = 25.
        const int S = static_cast<int>(R * 0.9f), H = S / 2;
        const int icx = static_cast<int>(cx), icy = static_cast<int>(cy);
        p.drawIcon(banner.icon, RECT{icx - H, icy - H, icx + H, icy + H}, banner.colour, 1.6f);
    }

    const RECT& chart = rects.chartRect;
    const int textLeft = ring.right + scale(16);
    // Without a chart the text column runs on to the hero's right edge.
    const int textRight = present(chart) ? chart.left - scale(24) : hero.right - scale(24);
    // Text column and chips; a spinner tick leaves them out.
    if (inPaintClip(RECT{textLeft, hero.top, textRight, hero.bottom})) {
        p.drawText(L"CONNECTION", RECT{textLeft, hero.top + scale(24), textRight, hero.top + scale(40)}, 0, palette.mutedText,
                   kCentredEllipsis);
        p.drawText(banner.title, RECT{textLeft, hero.top + scale(40), textRight, hero.top + scale(78)}, 9,
                   mutedBanner ? palette.text : banner.colour, kCentredEllipsis);
        // The wrapped detail ends 8 above the SOCKS chip, so a long text is shortened instead of
        // running into the chips.
        p.drawText(banner.detail, RECT{textLeft, hero.top + scale(80), textRight, rects.socksChipRect.top - scale(8)}, 3,
                   palette.secondaryText, kWrapped);

        // Chips.
        const RECT& socks = rects.socksChipRect;
        p.fillRoundRect(socks, scalef(10), palette.softFill, 1.0f);
        p.drawIcon(54, RECT{socks.left + scale(10), socks.top + scale(9), socks.left + scale(24), socks.top + scale(23)},
                   palette.accent, 2.0f);
        p.drawText(socksChipText(state, firstStateReceived),
                   RECT{socks.left + scale(30), socks.top, socks.right - scale(36), socks.bottom}, 2,
                   jsonBool(state, "settingsUnread", false) ? palette.warning : palette.text, kCentredEllipsis);
        const RECT& torChip = rects.torChipRect;
        // This chip is optional in the layout, unlike the SOCKS chip, which is painted without
        // such a test.
        if (present(torChip)) {
            p.fillRoundRect(torChip, scalef(10), palette.softFill, 1.0f);
            p.drawIcon(running ? 29 : 51,
                       RECT{torChip.left + scale(10), torChip.top + scale(9), torChip.left + scale(24), torChip.top + scale(23)},
                       palette.secondaryText, 2.0f);
            std::wstring text;
            const std::string version = jsonString(state, "version", "");
            // A negative uptime is shown as zero. When Tor is not running, the version is cut at
            // its first space, so "a.b (x)" reads "Tor a.b"; without a space, find returns npos
            // and the whole string is kept.
            if (running) text = L"Up " + formatDuration(std::max(0, jsonInt(state, "uptime", 0)));
            else if (version.empty()) text = L"Tor not running";
            else text = L"Tor " + fromUtf8(version.substr(0, version.find(' ')));
            p.drawText(text, RECT{torChip.left + scale(30), torChip.top, torChip.right - scale(8), torChip.bottom}, 2,
                       palette.secondaryText, kCentredEllipsis);
        }
    }

    // Traffic chart.
    const Json& transfer = jsonObject(state, "transfer");
    if (present(chart) && inPaintClip(chart)) {
        RECT plot = chart;
        // The top 34 units are kept for the legend row, which is 20 high.
        plot.top += scale(34);
        float largest = 0;
        for (float v : downRates) largest = std::max(largest, v);
        for (float v : upRates) largest = std::max(largest, v);
        // Both curves share one scale, so their heights can be compared. The floor of 4096 keeps a
        // trickle of traffic from filling the plot, and the factor leaves headroom: a largest
        // sample of 10000 gives 11800, so its peak reaches about 85 percent of the height.
        const float chartMax = std::max(largest, 4096.0f) * 1.18f;
        const float plotHeight = static_cast<float>(plot.bottom - plot.top);
        // Lines at 0, 1/3, 2/3 and the full height; the last one is the base line and is drawn at
        // full strength.
        for (int i = 0; i < 4; ++i) {
            const float y = static_cast<float>(plot.top) + plotHeight * static_cast<float>(i) / 3.0f;
            p.drawLine(static_cast<float>(plot.left), y, static_cast<float>(plot.right), y, palette.border, 1.0f,
                       i < 3 ? 0.6f : 1.0f);
        }
        // chartSamples is a scratch buffer used for both curves; assign replaces its contents, so
        // each curve must be drawn before the next assign. Upload comes second and lies over
        // download.
        chartSamples.assign(downRates.begin(), downRates.end());
        p.drawAreaChart(chartSamples, 90, plot, chartMax, palette.tone2, dark ? 30 : 22, palette.cardBg);
        chartSamples.assign(upRates.begin(), upRates.end());
        p.drawAreaChart(chartSamples, 90, plot, chartMax, palette.tone1, dark ? 26 : 18, palette.cardBg);
        int x = chart.left;
        // The lambda holds x by reference and moves it past each item: 30 for dot and icon, the
        // text width, then a gap of 18. A text 60 wide moves x by 108, so the call order is the
        // order on screen.
        auto paintLegendItem = [&](COLORREF colour, int icon, const std::wstring& text) {
            p.fillCircle(static_cast<float>(x + scale(5)), static_cast<float>(chart.top + scale(10)), scalef(4), colour, 1.0f);
            p.drawIcon(icon, RECT{x + scale(14), chart.top + scale(2), x + scale(28), chart.top + scale(18)}, colour, 2.2f);
            p.drawText(text, RECT{x + scale(30), chart.top, chart.right, chart.top + scale(20)}, 2, palette.text,
                       kCentredEllipsis);
            x += scale(30 + 18) + p.textWidth(text, 2);
        };
        paintLegendItem(palette.tone2, 23, formatBytes(jsonNumber(transfer, "downloadRate")) + L"/s");
        paintLegendItem(palette.tone1, 24, formatBytes(jsonNumber(transfer, "uploadRate")) + L"/s");
        // Takes the headroom off again, turning 11800 back into 10000.
        const std::wstring peak = L"peak " + formatBytes(chartMax / 1.18f) + L"/s";
        // The right-aligned peak is left out when it would run into the legend items.
        if (x + p.textWidth(peak, 1) < chart.right)
            p.drawText(peak, RECT{chart.left, chart.top, chart.right, chart.top + scale(20)}, 1, palette.mutedText,
                       TextFlag::Right | TextFlag::VCenter);
        if (!running)
            p.drawText(L"Traffic appears here while Tor is connected",
                       RECT{plot.left, plot.top, plot.right, plot.bottom - scale(8)}, 1, palette.mutedText, kCentredBoth);
    }

}

// Gathers the figures for the four tiles first, then paints those that are laid out and inside the
// clip. The order of the array must match rects.tileRects.
void NativeUi::Impl::paintOverviewTiles(Painter& p) {
    const Json& transfer = jsonObject(state, "transfer");
    const Json& circuits = jsonArray(state, "circuits");
    // A circuit with any status but BUILT, or with none, counts as building or waiting: five
    // circuits with three built read "3 built" and "2 building or waiting". The count cannot
    // exceed the list size, so the unsigned subtraction does not wrap.
    size_t built = 0;
    for (const Json& circuit : circuits)
        if (jsonString(circuit, "status", "") == "BUILT") ++built;
    const StatTile tiles[4] = {
        {23, palette.tone2, L"DOWNLOAD", formatBytes(jsonNumber(transfer, "downloadRate")) + L"/s",
         L"Session " + formatBytes(jsonNumber(transfer, "read")), false},
        {24, palette.tone1, L"UPLOAD", formatBytes(jsonNumber(transfer, "uploadRate")) + L"/s",
         L"Session " + formatBytes(jsonNumber(transfer, "written")), false},
        {10, palette.tone3, L"CIRCUITS", std::to_wstring(built) + L" built",
         std::to_wstring(circuits.size() - built) + L" building or waiting", false},
        {42, palette.tone4, L"ALL-TIME", formatBytes(lifetimeRead + lifetimeWritten), L"", true},
    };
    for (int i = 0; i < 4; ++i) {
        const StatTile& tile = tiles[i];
        const RECT& r = rects.tileRects[i];
        if (!present(r) || !inPaintClip(r, shadowMargin())) continue;
        paintSectionCard(p, r, 0, L"", 0, L"");
        const RECT badge{r.left + scale(16), r.top + scale(16), r.left + scale(50), r.top + scale(50)};
        p.fillRoundRect(badge, scalef(10), tint(palette.cardBg, tile.colour), 1.0f);
        p.drawIcon(tile.icon, RECT{badge.left + scale(8), badge.top + scale(8), badge.right - scale(8), badge.bottom - scale(8)},
                   tile.colour, 2.2f);
        const int textLeft = badge.right + scale(12);
        p.drawText(tile.title, RECT{textLeft, r.top + scale(16), r.right - scale(40), r.top + scale(32)}, 0,
                   palette.mutedText, kCentredEllipsis);
        if (!tile.split) {
            p.drawText(tile.detail, RECT{textLeft, r.top + scale(33), r.right - scale(12), r.top + scale(50)}, 1,
                       palette.mutedText, kCentredEllipsis);
        } else {
            struct Item {
                COLORREF colour;
                double total;
                int icon;
            };
            const Item items[2] = {{palette.tone2, lifetimeRead, 23}, {palette.tone1, lifetimeWritten, 24}};
            int x = textLeft;
            for (const Item& item : items) {
                const std::wstring text = formatBytes(item.total);
                // An item takes 14 for its icon plus the text width, and the next starts 10
                // further on: a text 50 wide moves x by 74. The loop stops at the first item that
                // does not fit, so on a narrow tile the download total is the one that stays.
                const int end = x + scale(14) + p.textWidth(text, 1);
                if (end > r.right - scale(10)) break;
                p.drawIcon(item.icon, RECT{x, r.top + scale(35), x + scale(12), r.top + scale(47)}, item.colour, 2.4f);
                p.drawText(text, RECT{x + scale(14), r.top + scale(33), r.right - scale(8), r.top + scale(50)}, 1,
                           palette.mutedText, kCentredEllipsis);
                x = end + scale(10);
            }
        }
        // The last tile keeps 50 free at its right edge instead of 12. This goes by index, so it
        // must be changed along with the tile order.
        p.drawText(tile.value, RECT{r.left + scale(16), r.top + scale(60), r.right - scale(i == 3 ? 50 : 12), r.bottom - scale(12)},
                   8, palette.text, kCentredEllipsis);
    }
}

void NativeUi::Impl::paintExitCard(Painter& p) {
    const Json& exit = jsonObject(state, "exit");
    const std::string exitState = jsonString(exit, "state", "");
    const bool isTor = jsonBool(exit, "isTor", false);
    const std::string checkedAt = jsonString(exit, "checkedAt", "");
    const std::string error = jsonString(exit, "error", "");
    paintSectionCard(p, rects.exitCardRect, 8, L"Exit identity", palette.tone2, L"");
    const RECT& flag = rects.exitFlagRect;
    // A negative row means that no flag is known for the country, and a neutral box with an icon
    // takes its place.
    const int row = countryIndex(jsonString(exit, "country", ""));
    if (row >= 0) {
        p.dropShadow(flag, scalef(4), 2);
        p.drawFlag(row, flag);
    } else {
        p.fillRoundRect(flag, scalef(8), palette.softFill, 1.0f);
        p.drawIcon(8, RECT{flag.left + scale(12), flag.top + scale(8), flag.right - scale(12), flag.bottom - scale(8)},
                   palette.mutedText, 1.8f);
    }
    const wchar_t* text = L"Not checked yet";
    COLORREF colour = palette.mutedText;
    int icon = 29;
    // The first match wins: a confirmed Tor exit keeps its pill even while the state says
    // "checking". A stale result counts as checking only while Tor runs; otherwise it falls
    // through to "Not checked yet", as does an unknown state.
    if (isTor) text = L"Verified Tor exit", colour = palette.success, icon = 7;
    else if (exitState == "unverified") text = L"Not recognized as Tor", colour = palette.warning, icon = 43;
    else if (exitState == "checking" || (exitState == "stale" && jsonBool(state, "running", false)))
        text = L"Checking through Tor\u2026", colour = palette.accent, icon = 4;
    else if (exitState == "error") text = L"Check failed", colour = palette.danger, icon = 45;
    RECT pill = rects.exitStatusRect;
    // The pill shrinks to its text plus 40 but does not grow beyond the space the layout gave it.
    pill.right = std::min<int>(pill.left + scale(40) + p.textWidth(text, 2), pill.right);
    paintPill(p, pill, text, colour, icon, 0);
    std::wstring paragraph =
        L"The exit seen by applications that do not isolate by SOCKS credentials. Tor Browser and per-site isolation "
        L"use other circuits.";
    if (!checkedAt.empty()) {
        // A stamp such as YYYY-MM-DDTHH:MM:SSZ has 20 characters, and the eight from offset 11 are
        // the time of day. A text of 19 characters or fewer is shown unchanged.
        const std::string when = checkedAt.size() > 19 ? checkedAt.substr(11, 8) + " UTC" : checkedAt;
        paragraph = L"Checked " + fromUtf8(when) + L".  " + paragraph;
    }
    // Comes last because the error text replaces the whole paragraph, including the time of the
    // check.
    if (exitState == "error" && !error.empty()) paragraph = fromUtf8(error);
    p.drawText(paragraph, rects.exitTextRect, 1, palette.mutedText, kWrapped);
}

void NativeUi::Impl::paintRouteCard(Painter& p) {
    const Json& route = jsonObject(state, "route");
    const std::string preset = jsonString(route, "preset", "tor_default");
    // The stored hop count matters only for an exact path; with the other presets the diagram is
    // asked for three hops whatever the record holds.
    const int hops = preset == "advanced" ? jsonInt(route, "hops", 3) : 3;
    paintSectionCard(p, rects.routeCardRect, 63, L"Route", palette.tone1, presetLabel(preset));
    paintRouteDiagram(p, rects.routeDiagramRect, route, hops, jsonString(route, "path", ""));
    const wchar_t* paragraph =
        preset == "tor_default" ? L"Tor chooses relays from the live consensus and keeps its entry guards."
        : preset == "advanced"
            ? L"An exact path is active; every new connection gets its own circuit through one entry guard."
            : L"Country preferences apply to new connections. Relays outside them are not used (StrictNodes).";
    p.drawText(paragraph, rects.routeTextRect, 1, palette.mutedText, kWrapped);
}

// Splits the area into equal columns, one per node, and draws the links first, then circles and
// labels. An area under 120 by 60 stays empty. The node count divides the width, so it must not be
// zero.
void NativeUi::Impl::paintRouteDiagram(Painter& p, const RECT& area, const Json& route, int hops, const std::string& path) {
    if (area.right - area.left < scale(120) || area.bottom - area.top < scale(60)) return;
    const RouteNodes diagram = makeRouteNodes(route, hops, path, palette);
    const auto& nodes = diagram.nodes;
    const int count = diagram.count;
    // W is the column width and H its half, the offset of a circle's centre. At scale 1, a 400 by
    // 80 area with five nodes gives W = 80, H = 40 and r = 18, the smallest of 34, 22 and 18. Top
    // gap, circle and labels then need 2 + 36 + 42 = 80, exactly the height.
    const int W = (area.right - area.left) / count, H = W / 2;
    // The circles also shrink so that the two text lines under them (42 below the circle) stay
    // inside the area: a low area would otherwise spill them over the box and card below.
    const int r = std::min({H - scale(6), scale(22), (static_cast<int>(area.bottom - area.top) - scale(44)) / 2});
    if (r < scale(9)) return;
    const float cy = static_cast<float>(area.top + scale(2) + r);
    auto centre = [&](int j) { return static_cast<float>(area.left + H + j * W); };
    for (int k = 1; k < count; ++k) {
        // A link keeps 4 clear of both circles: with W = 80 and r = 18 it is 36 long. Where the
        // circles leave no room, the link and its dot are skipped.
        const float x1 = centre(k - 1) + static_cast<float>(r + scale(4)), x2 = centre(k) - static_cast<float>(r + scale(4));
        if (x2 <= x1) continue;
        p.drawLine(x1, cy, x2, cy, blend(nodes[k - 1].colour, nodes[k].colour, 50), scalef(2.0f), 0.55f);
        p.fillCircle((x1 + x2) / 2.0f, cy, scalef(2.5f), nodes[k].colour, 0.8f);
    }
    const int icy = static_cast<int>(cy);
    for (int j = 0; j < count; ++j) {
        const RouteNode& node = nodes[j];
        const int cx = area.left + H + j * W;
        p.fillCircle(static_cast<float>(cx), cy, static_cast<float>(r), tint(palette.cardBg, node.colour), 1.0f);
        p.strokeCircle(static_cast<float>(cx), cy, static_cast<float>(r), scalef(1.5f), node.colour, 0.55f);
        // The flag box is about r wide and three quarters of that high: r = 16 gives 16 by 12.
        if (node.countryRow >= 0) p.drawFlag(node.countryRow, RECT{cx - r / 2, icy - (3 * r) / 8, cx + r / 2, icy + (3 * r) / 8});
        else p.drawIcon(node.icon, RECT{cx - r / 2, icy - r / 2, cx + r / 2, icy + r / 2}, node.colour, 2.0f);
        p.drawText(node.title, RECT{cx - H + scale(2), icy + r + scale(6), cx + H - scale(2), icy + r + scale(24)}, 2, palette.text, kCentredBoth);
        p.drawText(node.detail, RECT{cx - H + scale(2), icy + r + scale(24), cx + H - scale(2), icy + r + scale(42)}, 1, palette.mutedText, kCentredBoth);
    }
}

}  // namespace ombrix
