/*
 * Gives each field a colour that stands apart from the fields it touches. `deltaE` turns both
 * colours from sRGB into CIELAB and takes their straight-line distance. `separateTouching` first
 * builds each name's neighbour list from the pairs. It then walks the colour map in name order,
 * settling one name at a time. A name whose nearest already-settled neighbour is under
 * `kMinTouchingDeltaE` gets a new colour from its palette, chosen by a score.
 */
#include "field_colours.h"

#include <algorithm>
#include <cmath>

namespace phpegen {

namespace {

struct Lab {
    double l, a, b;
};

double linear(double c) {
    // This undoes the sRGB transfer curve, giving linear light from a 0 to 1 channel.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double f(double t) {
    constexpr double d = 6.0 / 29.0;
    // This is the CIELAB curve: a cube root above (6/29)³ and a straight line below it, so that
    // very dark colours stay finite.
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}

Lab labOf(const QColor& c) {
    const double r = linear(c.redF()), g = linear(c.greenF()), b = linear(c.blueF());
    // sRGB to XYZ, D65 white.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

} // namespace

double deltaE(const QColor& a, const QColor& b) {
    const Lab p = labOf(a), q = labOf(b);
    // The three-argument `std::hypot` gives the Euclidean distance in L, a and b.
    return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}

void separateTouching(std::map<QString, QColor>& colours,
                      const std::set<std::pair<QString, QString>>& touching,
                      const std::map<QString, const std::vector<QColor>*>& palettes) {
    std::map<QString, std::vector<QString>> neighbours;
    for (const auto& [a, b] : touching) {
        // Self-pairs are skipped, so a field is never its own neighbour.
        if (a == b)
            continue;
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
    }
    std::set<QString> settled;
    for (auto& [name, colour] : colours) {
        const auto near = neighbours.find(name);
        const auto palette = palettes.find(name);
        // A name counts as settled as soon as its turn comes. Neighbours later in name order are
        // not compared now, only when their own turn comes.
        settled.insert(name);
        if (near == neighbours.end() || palette == palettes.end() || !palette->second)
            continue;
        // The nearest of the neighbours already settled.
        auto closest = [&](const QColor& c) {
            // With no settled neighbour the distance stays infinite, and the colour is kept.
            double least = INFINITY;
            for (const QString& other : near->second) {
                if (settled.count(other) && other != name)
                    least = std::min(least, deltaE(c, colours.at(other)));
            }
            return least;
        };
        if (closest(colour) >= kMinTouchingDeltaE)
            continue;
        QColor best = colour;
        double bestScore = -INFINITY;
        for (const QColor& candidate : *palette->second) {
            // A candidate counts as used if any other name holds it, settled or not.
            const bool used = std::any_of(colours.begin(), colours.end(), [&](const auto& entry) {
                return entry.first != name && entry.second == candidate;
            });
            // Far enough first, then a colour no other field has, then the farthest.
            const double distance = closest(candidate);
            // The 1000 for being far enough outweighs the most the other two terms can add, 200 +
            // 150. Being unused, worth 200, outweighs the capped distance. For example, a used
            // colour at 20 scores 1020, while an unused one at 12 scores 212.
            const double score = (distance >= kMinTouchingDeltaE ? 1000.0 : 0.0) +
                                 (used ? 0.0 : 200.0) + std::min(distance, 150.0);
            // The strict comparison keeps the earliest palette colour among ties. An empty palette
            // leaves the colour unchanged.
            if (score > bestScore) {
                bestScore = score;
                best = candidate;
            }
        }
        colour = best;
    }
}

} // namespace phpegen
