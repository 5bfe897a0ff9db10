// Prints how long the route planner takes for its two big inputs: the packaged GeoIP file and a
// whole-network "GETINFO ns/all" reply turned into country pools.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "route/geoip_table.h"
#include "route/route_model.h"
#include "tests/support/bench_timing.h"
#include "tests/support/test_env.h"

namespace {

const wchar_t kGeoIpPath[] = L"Z:\\usr\\share\\tor\\geoip";

using ombrix::test::Figures;
using ombrix::test::measure;

// A network of `count` relays in the shape Tor sends: an "r" line, sometimes an "a" line, "s"
// and "w", with flag shares close to the live network's.
std::string syntheticNsAllReply(int count) {
    std::mt19937 random(20221119);
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body;
    for (int i = 0; i < count; ++i) {
        std::string identity;
        for (int c = 0; c < 27; ++c) identity += kBase64[random() % 64];
        identity.back() = 'A';  // the last character carries only 2 bits of the 20 bytes
        const unsigned address = random();
        body += "r relay" + std::to_string(i) + " " + identity + " " + identity + " 2038-01-01 00:00:00 " +
                std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
                std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255) + " 9001 0\n";
        if (random() % 3 == 0) body += "a [2a0b:f4c2:" + std::to_string(random() % 9999) + "::1]:9001\n";
        std::string flags = "s";
        const unsigned roll = random() % 100;
        if (roll < 24) flags += " Exit";
        flags += " Fast";
        if (roll >= 24 && roll < 74) flags += " Guard";
        flags += " HSDir Running Stable V2Dir Valid";
        body += flags + "\nw Bandwidth=" + std::to_string(random() % 100000) + "\n";
    }
    std::string reply = "250+ns/all=\r\n";
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t lf = body.find('\n', pos);
        reply.append(body, pos, lf - pos);
        reply += "\r\n";
        pos = lf + 1;
    }
    return reply + ".\r\n250 OK\r\n";
}

}  // namespace

int main() {
    using namespace ombrix;

    std::vector<GeoRange> table;
    const Figures geo = measure(7, [&] { table = loadGeoIpTable(kGeoIpPath); });
    std::printf("GeoIP load (/usr/share/tor/geoip): best %.1f ms, median %.1f ms; %zu rows, table %.2f MB "
                "(target: 100 ms, 8 MB)\n",
                geo.best, geo.median, table.size(),
                static_cast<double>(table.capacity() * sizeof(GeoRange)) / (1024.0 * 1024.0));

    RouteModel model(kGeoIpPath);
    const std::string reply = syntheticNsAllReply(8000);
    const CommandFn tor = [&](const std::string&) { return reply; };
    Json pools;
    const Figures synthetic = measure(15, [&] { pools = model.countryLists(tor, true); });
    std::printf("ns/all reply to pools, 8,000 synthetic relays (%.2f MB): best %.1f ms, median %.1f ms "
                "(target: 30 ms); %zu entry, %zu middle, %zu exit countries\n",
                static_cast<double>(reply.size()) / (1024.0 * 1024.0), synthetic.best, synthetic.median,
                pools["entry"].size(), pools["middle"].size(), pools["exit"].size());

    std::ifstream in(test::testSourceDir() / "tests" / "data" / "nsall-2022-11-19.txt", std::ios::binary);
    std::stringstream real;
    real << in.rdbuf();
    const std::string document = real.str();
    const Figures live = measure(15, [&] { pools = model.countryListsFromText(document); });
    std::printf("real ns/all body to pools, 6,088 relays (%.2f MB): best %.1f ms, median %.1f ms\n",
                static_cast<double>(document.size()) / (1024.0 * 1024.0), live.best, live.median);

    // A damaged cache file can carry any number of words on a relay's "s" line; reading them
    // must stay linear in the text.
    std::string unknownFlags = "r many " + std::string(26, 'A') + "A 2038-01-01 00:00:00 1.2.3.4 9001 0\ns";
    for (int i = 0; i < 100000; ++i) unknownFlags += " flag" + std::to_string(i * 7919 % 100003);
    const Figures flagWords = measure(3, [&] { model.countryListsFromText(unknownFlags); });
    std::printf("relay with 100,000 unknown flag words (%.2f MB): best %.1f ms, median %.1f ms\n",
                static_cast<double>(unknownFlags.size()) / (1024.0 * 1024.0), flagWords.best, flagWords.median);

    const std::string addresses[] = {"185.220.101.33", "95.216.33.58", "51.15.75.120", "104.244.79.75"};
    int known = 0;
    const Figures lookups = measure(5, [&] {
        for (int i = 0; i < 100000; ++i) known += model.countryOf(addresses[i % 4]) != "??";
    });
    std::printf("countryOf: best %.1f ns per lookup\n", lookups.best * 1e6 / 100000);

    // Figures of a broken run mean nothing.
    if (table.empty() || pools["exit"].empty() || known == 0) {
        std::printf("wrong result: empty GeoIP table, pools or lookups\n");
        return 1;
    }
    return 0;
}
