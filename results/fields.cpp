#include "fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace phpegen::results {

namespace {

// Corners of a cell, counter-clockwise from the lower left: (i, j), (i+1, j), (i+1, j+1), (i, j+1).
// Edges: 0 bottom (corners 0-1), 1 right (1-2), 2 top (2-3), 3 left (3-0).
constexpr int kEdgeCorners[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};

// The boundary segments of a cell for a field, as pairs of edges, by which corners are in it
// (bit c for corner c). Saddles (5 and 10) are given as separated; connected() turns them.
constexpr std::array<std::array<int, 4>, 16> kSegments = {{
    {-1, -1, -1, -1}, // 0
    {3, 0, -1, -1},   // 1: corner 0
    {0, 1, -1, -1},   // 2: corner 1
    {3, 1, -1, -1},   // 3: corners 0, 1
    {1, 2, -1, -1},   // 4: corner 2
    {3, 0, 1, 2},     // 5: corners 0, 2 apart
    {0, 2, -1, -1},   // 6: corners 1, 2
    {3, 2, -1, -1},   // 7: corners 0, 1, 2
    {2, 3, -1, -1},   // 8: corner 3
    {0, 2, -1, -1},   // 9: corners 0, 3
    {0, 1, 2, 3},     // 10: corners 1, 3 apart
    {1, 2, -1, -1},   // 11: corners 0, 1, 3
    {3, 1, -1, -1},   // 12: corners 2, 3
    {0, 1, -1, -1},   // 13: corners 0, 2, 3
    {3, 0, -1, -1},   // 14: corners 1, 2, 3
    {-1, -1, -1, -1}, // 15
}};
// Saddles whose field joins across the cell's centre: cut off the two other corners instead.
constexpr std::array<int, 4> kSaddle5Joined = {2, 3, 0, 1};  // cut off corners 3 and 1
constexpr std::array<int, 4> kSaddle10Joined = {3, 0, 1, 2}; // cut off corners 0 and 2

// Whether label a wins a tie against label b between the points: blank never does, else the
// lower label.
bool winsTie(std::int16_t a, std::int16_t b) {
    if (a < 0)
        return false;
    return b < 0 || a < b;
}

// The label holding the place with weights w among the corner labels c.
std::int16_t strongest(const std::int16_t c[4], const double w[4]) {
    std::int16_t labels[4];
    double sums[4];
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        if (w[k] <= 0.0)
            continue;
        int s = 0;
        while (s < n && labels[s] != c[k])
            ++s;
        if (s == n) {
            labels[n] = c[k];
            sums[n++] = 0.0;
        }
        sums[s] += w[k];
    }
    int best = 0;
    for (int s = 1; s < n; ++s) {
        if (sums[s] > sums[best] || (sums[s] == sums[best] && winsTie(labels[s], labels[best])))
            best = s;
    }
    return n == 0 ? c[0] : labels[best];
}

// Whether the place (u, v) of a cell lies in the field of label L by marching squares: the
// corners in the field (bits) hold the cell up to the straight lines between the midpoints of
// the cell's edges. Strictly inside only; a place on a line belongs to neither side.
bool inField(int bits, const std::int16_t c[4], std::int16_t L, double u, double v) {
    // Within half a cell (taxicab) of corner k: the triangle that marching squares cuts off.
    auto near = [&](int k) {
        const double du = (k == 1 || k == 2) ? 1 - u : u;
        const double dv = (k >= 2) ? 1 - v : v;
        return du + dv < 0.5;
    };
    switch (bits) {
    case 0:
        return false;
    case 15:
        return true;
    case 1:
    case 2:
    case 4:
    case 8:
        return near(bits == 1 ? 0 : bits == 2 ? 1 : bits == 4 ? 2 : 3);
    case 14:
    case 13:
    case 11:
    case 7: {
        const int missing = (~bits) & 15;
        return !near(missing == 1 ? 0 : missing == 2 ? 1 : missing == 4 ? 2 : 3);
    }
    case 3:
        return v < 0.5;
    case 12:
        return v > 0.5;
    case 9:
        return u < 0.5;
    case 6:
        return u > 0.5;
    default: { // 5 or 10: a saddle
        const std::int16_t o1 = c[bits == 5 ? 1 : 0], o2 = c[bits == 5 ? 3 : 2];
        const bool joined = !(o1 == o2 && winsTie(o1, L));
        const int a = bits == 5 ? 0 : 1, b = bits == 5 ? 2 : 3;
        const int x = bits == 5 ? 1 : 0, y = bits == 5 ? 3 : 2;
        return joined ? !near(x) && !near(y) : near(a) || near(b);
    }
    }
}

// The label holding the place (u, v) of a cell: the one whose marching-squares field holds it,
// and where none or several do (on a line, or in the middle of a cell of three or four fields),
// the one whose corners weigh most.
std::int16_t holder(const std::int16_t c[4], const double w[4], double u, double v) {
    std::int16_t found = 0;
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        const std::int16_t L = c[k];
        if (std::find(c, c + k, L) != c + k)
            continue;
        int bits = 0;
        for (int q = 0; q < 4; ++q)
            bits |= (c[q] == L) << q;
        if (inField(bits, c, L, u, v)) {
            found = L;
            ++n;
        }
    }
    return n == 1 ? found : strongest(c, w);
}

// The corners of the cell at (i, j) of the fine point (I, J), its place u, v inside the cell and
// the corners' bilinear weights.
struct Cell {
    std::int64_t corner[4];
    double w[4];
    double u, v;
};

Cell cellOf(std::int64_t I, std::int64_t J, std::int64_t nx, std::int64_t ny, int k) {
    const std::int64_t i = nx > 1 ? std::min(I / k, nx - 2) : 0;
    const std::int64_t j = ny > 1 ? std::min(J / k, ny - 2) : 0;
    const double u = nx > 1 ? static_cast<double>(I - i * k) / k : 0.0;
    const double v = ny > 1 ? static_cast<double>(J - j * k) / k : 0.0;
    const std::int64_t i1 = std::min(i + 1, nx - 1);
    const std::int64_t j1 = std::min(j + 1, ny - 1);
    return {{j * nx + i, j * nx + i1, j1 * nx + i1, j1 * nx + i},
            {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v},
            u,
            v};
}

std::int64_t fineCount(std::int64_t n, int k) {
    return n > 1 ? (n - 1) * k + 1 : 1;
}

} // namespace

std::vector<Outline> outlineFields(const LabelGrid& g, bool againstBlank) {
    struct Segment {
        std::int64_t a, b; // edge ids
    };
    std::unordered_map<std::int16_t, std::vector<Segment>> segments;
    auto edgeId = [&](std::int64_t i, std::int64_t j, int edge) -> std::int64_t {
        switch (edge) {
        case 0: // bottom: horizontal edge from (i, j)
            return 2 * (j * g.nx + i);
        case 1: // right: vertical edge from (i+1, j)
            return 2 * (j * g.nx + i + 1) + 1;
        case 2: // top: horizontal edge from (i, j+1)
            return 2 * ((j + 1) * g.nx + i);
        default: // left: vertical edge from (i, j)
            return 2 * (j * g.nx + i) + 1;
        }
    };
    for (std::int64_t j = 0; j + 1 < g.ny; ++j) {
        for (std::int64_t i = 0; i + 1 < g.nx; ++i) {
            const std::int16_t c[4] = {g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1),
                                       g.at(i, j + 1)};
            if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3])
                continue;
            for (int k = 0; k < 4; ++k) {
                const std::int16_t L = c[k];
                if (L < 0 || std::find(c, c + k, L) != c + k)
                    continue; // blank, or done already
                int bits = 0;
                for (int q = 0; q < 4; ++q)
                    bits |= (c[q] == L) << q;
                std::array<int, 4> edges = kSegments[static_cast<std::size_t>(bits)];
                // A saddle joins across the centre unless the other diagonal is one field that
                // wins the tie.
                if (bits == 5 || bits == 10) {
                    const std::int16_t o1 = c[bits == 5 ? 1 : 0], o2 = c[bits == 5 ? 3 : 2];
                    if (!(o1 == o2 && winsTie(o1, L)))
                        edges = bits == 5 ? kSaddle5Joined : kSaddle10Joined;
                }
                auto otherOf = [&](int edge) {
                    const int p = kEdgeCorners[edge][0], q = kEdgeCorners[edge][1];
                    return c[p] == L ? c[q] : c[p];
                };
                for (int s = 0; s < 4 && edges[static_cast<std::size_t>(s)] >= 0; s += 2) {
                    const int e0 = edges[static_cast<std::size_t>(s)];
                    const int e1 = edges[static_cast<std::size_t>(s) + 1];
                    if (!againstBlank && otherOf(e0) < 0 && otherOf(e1) < 0)
                        continue;
                    segments[L].push_back({edgeId(i, j, e0), edgeId(i, j, e1)});
                }
            }
        }
    }

    auto pointOf = [&](std::int64_t edge) {
        const std::int64_t p = edge / 2;
        const double x = static_cast<double>(p % g.nx), y = static_cast<double>(p / g.nx);
        return edge % 2 == 0 ? GridPoint{x + 0.5, y} : GridPoint{x, y + 0.5};
    };
    std::vector<std::int16_t> order;
    for (const auto& [label, list] : segments)
        order.push_back(label);
    std::sort(order.begin(), order.end());

    std::vector<Outline> out;
    for (const std::int16_t label : order) {
        const std::vector<Segment>& list = segments[label];
        // Each edge is met by at most two segments of one field: chain them into lines.
        std::unordered_map<std::int64_t, std::array<std::int64_t, 2>> at;
        at.reserve(list.size() * 2);
        for (std::size_t s = 0; s < list.size(); ++s) {
            for (const std::int64_t e : {list[s].a, list[s].b}) {
                auto [it, inserted] = at.try_emplace(e, std::array<std::int64_t, 2>{-1, -1});
                it->second[it->second[0] < 0 ? 0 : 1] = static_cast<std::int64_t>(s);
            }
        }
        std::vector<bool> used(list.size(), false);
        auto walk = [&](std::int64_t s, std::int64_t from, std::vector<std::int64_t>& edges) {
            // Follows the chain from segment s, leaving it at the end other than `from`.
            for (;;) {
                used[static_cast<std::size_t>(s)] = true;
                const Segment& seg = list[static_cast<std::size_t>(s)];
                const std::int64_t to = seg.a == from ? seg.b : seg.a;
                edges.push_back(to);
                const auto& pair = at[to];
                const std::int64_t next = pair[0] == s ? pair[1] : pair[0];
                if (next < 0 || used[static_cast<std::size_t>(next)])
                    return;
                s = next;
                from = to;
            }
        };
        for (std::size_t s = 0; s < list.size(); ++s) {
            if (used[s])
                continue;
            std::vector<std::int64_t> forward{list[s].a}, backward;
            walk(static_cast<std::int64_t>(s), list[s].a, forward);
            // Then the other way from the first segment's start, unless the chain closed.
            const auto& pair = at[list[s].a];
            const std::int64_t before = pair[0] == static_cast<std::int64_t>(s) ? pair[1] : pair[0];
            if (before >= 0 && !used[static_cast<std::size_t>(before)])
                walk(before, list[s].a, backward);
            Outline o;
            o.label = label;
            for (auto it = backward.rbegin(); it != backward.rend(); ++it)
                o.points.push_back(pointOf(*it));
            for (const std::int64_t e : forward)
                o.points.push_back(pointOf(e));
            o.closed = forward.size() > 2 && forward.front() == forward.back();
            if (o.closed)
                o.points.pop_back();
            out.push_back(std::move(o));
        }
    }
    return out;
}

std::vector<std::int16_t> refineLabels(const LabelGrid& g, int k) {
    const std::int64_t fx = fineCount(g.nx, k), fy = fineCount(g.ny, k);
    std::vector<std::int16_t> out(static_cast<std::size_t>(fx * fy));
    for (std::int64_t J = 0; J < fy; ++J) {
        for (std::int64_t I = 0; I < fx; ++I) {
            const Cell cell = cellOf(I, J, g.nx, g.ny, k);
            const std::int16_t c[4] = {g.labels[cell.corner[0]], g.labels[cell.corner[1]],
                                       g.labels[cell.corner[2]], g.labels[cell.corner[3]]};
            out[static_cast<std::size_t>(J * fx + I)] = c[0] == c[1] && c[1] == c[2] && c[2] == c[3]
                                                            ? c[0]
                                                            : holder(c, cell.w, cell.u, cell.v);
        }
    }
    return out;
}

std::vector<double> refineValues(const std::vector<double>& values, std::int64_t nx,
                                 std::int64_t ny, int k) {
    const std::int64_t fx = fineCount(nx, k), fy = fineCount(ny, k);
    std::vector<double> out(static_cast<std::size_t>(fx * fy));
    for (std::int64_t J = 0; J < fy; ++J) {
        for (std::int64_t I = 0; I < fx; ++I) {
            const Cell cell = cellOf(I, J, nx, ny, k);
            // Where the points with a value hold the place (as fields of 0, blank -1), the
            // value of the nearest of them.
            std::int16_t c[4];
            int nearest = -1;
            for (int q = 0; q < 4; ++q) {
                const bool present = !std::isnan(values[static_cast<std::size_t>(cell.corner[q])]);
                c[q] = present ? 0 : -1;
                if (present && (nearest < 0 || cell.w[q] > cell.w[nearest]))
                    nearest = q;
            }
            const bool held = c[0] == c[1] && c[1] == c[2] && c[2] == c[3]
                                  ? c[0] == 0
                                  : holder(c, cell.w, cell.u, cell.v) == 0;
            out[static_cast<std::size_t>(J * fx + I)] =
                held && nearest >= 0 ? values[static_cast<std::size_t>(cell.corner[nearest])]
                                     : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return out;
}

namespace {

// Where labels go: inside the bounds shown, on no box taken before; the cells' height over their
// width as the eye sees them.
struct LabelRoom {
    GridRect bounds;
    std::vector<GridRect>& taken;
    double dx = 1.0, dy = 1.0, dd = std::sqrt(2.0);

    bool inBounds(const GridRect& box) const {
        return box.x0 >= bounds.x0 - 1e-9 && box.x1 <= bounds.x1 + 1e-9 &&
               box.y0 >= bounds.y0 - 1e-9 && box.y1 <= bounds.y1 + 1e-9;
    }
    bool free(const GridRect& box) const {
        return inBounds(box) && std::none_of(taken.begin(), taken.end(),
                                             [&](const GridRect& t) { return t.overlaps(box); });
    }
};

// The part of the grid shown: the bounds asked for, else the whole grid.
GridRect shownBounds(const LabelGrid& g, const GridRect& b) {
    const bool bounded = std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) &&
                         std::isfinite(b.y1) && b.x1 > b.x0 && b.y1 > b.y0;
    return bounded ? b
                   : GridRect{-0.5, -0.5, static_cast<double>(g.nx) - 0.5,
                              static_cast<double>(g.ny) - 0.5};
}

// A field's extent among the points shown.
struct Extent {
    std::int64_t i0 = std::numeric_limits<std::int64_t>::max(), j0 = i0, i1 = -1, j1 = -1;
};

// Each field's extent among the points shown (those whose cell, half a step either way, reaches
// into the bounds), so that the work for it stays within.
std::vector<Extent> fieldExtents(const LabelGrid& g, std::size_t fields, const GridRect& bounds) {
    auto firstShown = [](double lo) {
        return static_cast<std::int64_t>(std::floor(std::clamp(lo - 0.5, -2.0, 9e15))) + 1;
    };
    auto lastShown = [](double hi) {
        return static_cast<std::int64_t>(std::ceil(std::clamp(hi + 0.5, -2.0, 9e15))) - 1;
    };
    const std::int64_t si0 = std::max<std::int64_t>(0, firstShown(bounds.x0));
    const std::int64_t si1 = std::min<std::int64_t>(g.nx - 1, lastShown(bounds.x1));
    const std::int64_t sj0 = std::max<std::int64_t>(0, firstShown(bounds.y0));
    const std::int64_t sj1 = std::min<std::int64_t>(g.ny - 1, lastShown(bounds.y1));
    std::vector<Extent> extents(fields);
    for (std::int64_t j = sj0; j <= sj1; ++j) {
        for (std::int64_t i = si0; i <= si1; ++i) {
            const std::int16_t L = g.at(i, j);
            if (L < 0 || static_cast<std::size_t>(L) >= fields)
                continue;
            Extent& e = extents[static_cast<std::size_t>(L)];
            e.i0 = std::min(e.i0, i);
            e.i1 = std::max(e.i1, i);
            e.j0 = std::min(e.j0, j);
            e.j1 = std::max(e.j1, j);
        }
    }
    return extents;
}

// One field on its extent: w by h points, local (a, b) = (i - i0, j - j0), with the sums of its
// points over rectangles from the origin (the box test) and each point's depth. The buffers are
// kept from field to field.
struct FieldWindow {
    const LabelGrid* g = nullptr;
    std::int16_t L = -1;
    Extent e;
    std::int64_t w = 0, h = 0;
    std::vector<std::int32_t> sums;
    std::vector<double> depth;

    bool in(std::int64_t a, std::int64_t b) const { return g->at(a + e.i0, b + e.j0) == L; }
    std::int32_t& S(std::int64_t a, std::int64_t b) {
        return sums[static_cast<std::size_t>(b * (w + 1) + a)];
    }
    double& D(std::int64_t a, std::int64_t b) { return depth[static_cast<std::size_t>(b * w + a)]; }

    void open(const LabelGrid& grid, std::int16_t label, const Extent& extent) {
        g = &grid;
        L = label;
        e = extent;
        w = e.i1 - e.i0 + 1;
        h = e.j1 - e.j0 + 1;
    }
    void countPoints() {
        sums.assign(static_cast<std::size_t>((w + 1) * (h + 1)), 0);
        for (std::int64_t b = 0; b < h; ++b)
            for (std::int64_t a = 0; a < w; ++a)
                S(a + 1, b + 1) = S(a, b + 1) + S(a + 1, b) - S(a, b) + (in(a, b) ? 1 : 0);
    }
    // Whether the points from (a0, b0) to (a1, b1) all lie in the field.
    bool allIn(std::int64_t a0, std::int64_t b0, std::int64_t a1, std::int64_t b1) {
        const std::int64_t count = S(a1 + 1, b1 + 1) - S(a0, b1 + 1) - S(a1 + 1, b0) + S(a0, b0);
        return count == (a1 - a0 + 1) * (b1 - b0 + 1);
    }
    // Depth: the distance to the nearest point outside the field (or beyond the points shown), in
    // cell widths, by a two-pass chamfer transform.
    void measureDepth(double dx, double dy, double dd) {
        depth.assign(static_cast<std::size_t>(w * h), 0.0);
        for (std::int64_t b = 0; b < h; ++b) {
            for (std::int64_t a = 0; a < w; ++a) {
                if (!in(a, b))
                    continue;
                // The points beyond the field's extent (and the grid's) lie outside it.
                D(a, b) =
                    std::min({static_cast<double>(a + 1) * dx, static_cast<double>(w - a) * dx,
                              static_cast<double>(b + 1) * dy, static_cast<double>(h - b) * dy});
            }
        }
        auto relax = [&](std::int64_t a, std::int64_t b, std::int64_t a2, std::int64_t b2,
                         double step) {
            if (a2 < 0 || b2 < 0 || a2 >= w || b2 >= h)
                return;
            D(a, b) = std::min(D(a, b), D(a2, b2) + step);
        };
        for (std::int64_t b = 0; b < h; ++b) {
            for (std::int64_t a = 0; a < w; ++a) {
                if (!in(a, b))
                    continue;
                relax(a, b, a - 1, b, dx);
                relax(a, b, a, b - 1, dy);
                relax(a, b, a - 1, b - 1, dd);
                relax(a, b, a + 1, b - 1, dd);
            }
        }
        for (std::int64_t b = h - 1; b >= 0; --b) {
            for (std::int64_t a = w - 1; a >= 0; --a) {
                if (!in(a, b))
                    continue;
                relax(a, b, a + 1, b, dx);
                relax(a, b, a, b + 1, dy);
                relax(a, b, a + 1, b + 1, dd);
                relax(a, b, a - 1, b + 1, dd);
            }
        }
    }
};

// One connected part of a field (neighbours across edges): its points and its middle.
struct FieldPart {
    std::vector<std::int64_t> members;
    double cx = 0, cy = 0;
};

// The part from start, marking its points in seen.
void collectPart(const FieldWindow& f, std::int64_t start, std::vector<std::int32_t>& seen,
                 std::vector<std::int64_t>& stack, FieldPart& part) {
    part.members.clear();
    stack.assign(1, start);
    seen[static_cast<std::size_t>(start)] = 1;
    double cx = 0, cy = 0;
    while (!stack.empty()) {
        const std::int64_t p = stack.back();
        stack.pop_back();
        part.members.push_back(p);
        const std::int64_t a = p % f.w, b = p / f.w;
        cx += static_cast<double>(a);
        cy += static_cast<double>(b);
        const std::int64_t next[4][2] = {{a - 1, b}, {a + 1, b}, {a, b - 1}, {a, b + 1}};
        for (const auto& q : next) {
            if (q[0] < 0 || q[1] < 0 || q[0] >= f.w || q[1] >= f.h)
                continue;
            const std::int64_t r = q[1] * f.w + q[0];
            if (!seen[static_cast<std::size_t>(r)] && f.in(q[0], q[1])) {
                seen[static_cast<std::size_t>(r)] = 1;
                stack.push_back(r);
            }
        }
    }
    part.cx = cx / static_cast<double>(part.members.size());
    part.cy = cy / static_cast<double>(part.members.size());
}

// The part's deepest point nearest its middle, where a leader would point (grid coordinates).
GridPoint deepestPoint(FieldWindow& f, const FieldPart& part, double dx, double dy) {
    GridPoint deepest;
    double best = -1, spread = 0;
    for (const std::int64_t p : part.members) {
        const double a = static_cast<double>(p % f.w), b = static_cast<double>(p / f.w);
        const double d = f.D(p % f.w, p / f.w),
                     s = std::hypot((a - part.cx) * dx, (b - part.cy) * dy);
        if (d > best + 1e-9 || (std::abs(d - best) <= 1e-9 && s < spread)) {
            best = d;
            spread = s;
            deepest = {a + static_cast<double>(f.e.i0), b + static_cast<double>(f.e.j0)};
        }
    }
    return deepest;
}

// For a box of size: the deepest point of the part whose box lies on the field's cells only,
// inside the bounds and on no box taken; the one nearer the part's middle among equals. Its
// local index, or -1 when the part is too small for it.
std::int64_t bestPlace(FieldWindow& f, const FieldPart& part, GridPoint size,
                       const LabelRoom& room) {
    const double hw = size.x / 2, hh = size.y / 2;
    std::int64_t best = -1;
    double bestDepth = 0, bestSpread = 0;
    for (const std::int64_t p : part.members) {
        const double a = static_cast<double>(p % f.w), b = static_cast<double>(p / f.w);
        // Points whose cells (a +- 0.5) meet the box.
        const auto a0 = static_cast<std::int64_t>(std::floor(a - hw - 0.5)) + 1;
        const auto a1 = static_cast<std::int64_t>(std::ceil(a + hw + 0.5)) - 1;
        const auto b0 = static_cast<std::int64_t>(std::floor(b - hh - 0.5)) + 1;
        const auto b1 = static_cast<std::int64_t>(std::ceil(b + hh + 0.5)) - 1;
        if (a0 < 0 || b0 < 0 || a1 >= f.w || b1 >= f.h || !f.allIn(a0, b0, a1, b1))
            continue;
        const double x = a + static_cast<double>(f.e.i0), y = b + static_cast<double>(f.e.j0);
        if (!room.free({x - hw, y - hh, x + hw, y + hh}))
            continue;
        const double d = f.D(p % f.w, p / f.w);
        const double spread = std::hypot((a - part.cx) * room.dx, (b - part.cy) * room.dy);
        if (best < 0 || d > bestDepth + 1e-9 ||
            (std::abs(d - bestDepth) <= 1e-9 && spread < bestSpread)) {
            best = p;
            bestDepth = d;
            bestSpread = spread;
        }
    }
    return best;
}

// A field left without a name, with the deepest point of its largest part.
struct Unnamed {
    std::int16_t label;
    GridPoint anchor;
};

// A box of size in the free place nearest the anchor, its own height or more away from it so that
// the leader shows, on a lattice of half the box's size; nothing where none is free.
std::optional<GridPoint> leaderPlace(GridPoint anchor, GridPoint size, const LabelRoom& room) {
    const GridRect& bounds = room.bounds;
    const double hw = size.x / 2, hh = size.y / 2, sx = std::max(hw, 0.25), sy = std::max(hh, 0.25);
    const double gapX = hw + size.y * room.dy, gapY = hh + size.y;
    std::optional<GridPoint> best;
    double bestDistance = INFINITY;
    const double spanA = (bounds.x1 - bounds.x0) / sx + 1, spanB = (bounds.y1 - bounds.y0) / sy + 1;
    if (!(spanA * spanB <= 1e6))
        return std::nullopt;
    const auto na = static_cast<std::int64_t>(spanA), nb = static_cast<std::int64_t>(spanB);
    for (std::int64_t b = 0; b < nb; ++b) {
        for (std::int64_t a = 0; a < na; ++a) {
            const double x = bounds.x0 + hw + static_cast<double>(a) * sx;
            const double y = bounds.y0 + hh + static_cast<double>(b) * sy;
            const double ox = std::abs(x - anchor.x), oy = std::abs(y - anchor.y);
            if (ox < gapX && oy < gapY)
                continue; // on the field's point, or too near it for a leader
            const double distance = std::hypot(ox * room.dx, oy * room.dy);
            if (distance >= bestDistance || !room.free({x - hw, y - hh, x + hw, y + hh}))
                continue;
            bestDistance = distance;
            best = GridPoint{x, y};
        }
    }
    return best;
}

} // namespace

// Each field shown, part by part, gets the first of its shapes that fits on its own cells at the
// deepest place; a field that gets none is left for a leader beside it.
std::vector<PlacedLabel> placeLabels(const LabelGrid& g, const std::vector<LabelShapes>& shapes,
                                     const LabelPlacing& how, std::vector<GridRect>& taken) {
    std::vector<PlacedLabel> placed;
    LabelRoom room{shownBounds(g, how.bounds), taken};
    room.dy = how.cellAspect > 0 ? how.cellAspect : 1.0;
    room.dd = std::hypot(room.dx, room.dy);
    const std::vector<Extent> extents = fieldExtents(g, shapes.size(), room.bounds);
    FieldWindow f;
    std::vector<std::int32_t> seen;
    std::vector<std::int64_t> stack;
    FieldPart part;
    std::vector<Unnamed> unnamed;
    for (std::size_t label = 0; label < shapes.size(); ++label) {
        if (extents[label].i1 < 0 || shapes[label].empty())
            continue;
        const auto L = static_cast<std::int16_t>(label);
        f.open(g, L, extents[label]);
        f.countPoints();
        f.measureDepth(room.dx, room.dy, room.dd);
        seen.assign(static_cast<std::size_t>(f.w * f.h), 0);
        bool named = false;
        std::size_t largest = 0;
        GridPoint deepest;
        for (std::int64_t start = 0; start < f.w * f.h; ++start) {
            if (seen[static_cast<std::size_t>(start)] || !f.in(start % f.w, start / f.w))
                continue;
            collectPart(f, start, seen, stack, part);
            if (part.members.size() > largest) {
                largest = part.members.size();
                deepest = deepestPoint(f, part, room.dx, room.dy);
            }
            // Each shape in turn: the first that fits.
            for (std::size_t shape = 0; shape < shapes[label].size(); ++shape) {
                const GridPoint size = shapes[label][shape];
                if (size.x <= 0 || size.y <= 0)
                    continue;
                const std::int64_t best = bestPlace(f, part, size, room);
                if (best < 0)
                    continue; // too small for this shape
                const double x = static_cast<double>(best % f.w + f.e.i0);
                const double y = static_cast<double>(best / f.w + f.e.j0);
                placed.push_back({L, {x, y}, static_cast<int>(shape), std::nullopt});
                taken.push_back({x - size.x / 2, y - size.y / 2, x + size.x / 2, y + size.y / 2});
                named = true;
                break;
            }
        }
        if (!named && largest > 0)
            unnamed.push_back({L, deepest});
    }
    if (how.leaderShape < 0)
        return placed;
    // The fields without a name: their leader shape beside them.
    for (const Unnamed& u : unnamed) {
        const LabelShapes& own = shapes[static_cast<std::size_t>(u.label)];
        if (static_cast<std::size_t>(how.leaderShape) >= own.size())
            continue;
        const GridPoint size = own[static_cast<std::size_t>(how.leaderShape)];
        if (size.x <= 0 || size.y <= 0)
            continue;
        const auto best = leaderPlace(u.anchor, size, room);
        if (!best)
            continue;
        placed.push_back({u.label, *best, how.leaderShape, u.anchor});
        taken.push_back({best->x - size.x / 2, best->y - size.y / 2, best->x + size.x / 2,
                         best->y + size.y / 2});
    }
    return placed;
}

std::vector<PlacedLabel> placeLabels(const LabelGrid& grid, const std::vector<GridPoint>& sizes,
                                     double cellAspect, std::vector<GridRect>& taken) {
    std::vector<LabelShapes> shapes;
    shapes.reserve(sizes.size());
    for (const GridPoint& size : sizes)
        shapes.push_back(size.x > 0 && size.y > 0 ? LabelShapes{size} : LabelShapes{});
    LabelPlacing how;
    how.cellAspect = cellAspect;
    return placeLabels(grid, shapes, how, taken);
}

} // namespace phpegen::results
