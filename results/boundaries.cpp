// Field boundaries between the grid points: crossings on the edges, joined cell by cell, and the
// fields as polygons. Each cell of four points is split into pieces, one per field (marching
// squares with the crossings placed by interpolation); the pieces are cut at the half-planes;
// the edges a piece shares with a piece of the same field cancel, and what is left chains into
// rings. Vertices are named by what they are (a grid point, the crossing on an edge, the meeting
// point in a cell, a cut of a segment by a half-plane), so that neighbouring cells share them
// exactly.
#include "boundaries.h"

#include "diagram_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string_view>
#include <unordered_map>

namespace phpegen::results {
namespace {

using Id = std::int64_t;
constexpr std::int16_t kBlank = -1;

struct Pt {
    double x = 0.0;
    double y = 0.0;
};

// What the edge from a ring's vertex to the next one lies on.
enum Tag : std::uint8_t {
    kInnerSide, // a side of the cell shared with another cell: it always cancels, never kept
    kOuterSide, // a side on the grid's edge
    kInternal,  // a line between two fields (or a field and a blank point) inside the cell
    kFan,       // a cut inside one field's piece, made only to cut it at a half-plane
    kCut,       // a half-plane's line
};

struct Ring {
    std::vector<Id> v;
    std::vector<Tag> tag; // tag[k]: the edge v[k] -> v[k + 1]
    void push(Id id, Tag t) {
        v.push_back(id);
        tag.push_back(t);
    }
};

struct PolyEdge {
    std::int16_t label;
    Id from, to;
};

struct Segment {
    std::int16_t a, b; // a < b
    Id u, v;
};

// The crossings on an edge from grid point p to grid point q (p < q) whose labels differ,
// in order from p, and the fields between them (fields[0] is p's, fields.back() q's).
struct EdgeCrossings {
    std::vector<Id> ids;
    std::vector<std::int16_t> fields;
};

struct CutKey {
    Id lo, hi;
    std::size_t plane;
    bool operator==(const CutKey&) const = default;
};
struct CutKeyHash {
    std::size_t operator()(const CutKey& k) const {
        std::size_t h = std::hash<Id>{}(k.lo);
        h ^= std::hash<Id>{}(k.hi) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::size_t>{}(k.plane) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

double cross(const Pt& o, const Pt& a, const Pt& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double ringArea(const std::vector<Pt>& r) {
    double twice = 0.0;
    for (std::size_t k = 0; k < r.size(); ++k) {
        const Pt& p = r[k];
        const Pt& q = r[(k + 1) % r.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return twice / 2.0;
}

bool inside(const std::vector<Pt>& ring, const Pt& p) {
    bool in = false;
    for (std::size_t k = 0, l = ring.size() - 1; k < ring.size(); l = k++) {
        const Pt& a = ring[k];
        const Pt& b = ring[l];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            in = !in;
    }
    return in;
}

class Tracer {
  public:
    Tracer(const FieldScores& s, const std::vector<HalfPlane>& keep)
        : s_(s), nx_(s.nx), ny_(s.ny), n_(s.nx * s.ny), h_((s.nx - 1) * s.ny),
          v_(s.nx * (s.ny - 1)), next_(n_ + h_ + v_ + (s.nx - 1) * (s.ny - 1)) {
        // The half-planes in grid coordinates.
        const GridAxes& ax = s.axes;
        for (const HalfPlane& p : keep)
            planes_.push_back(
                {p.a * ax.pHStep, p.b * ax.peStep, p.a * ax.pH0 + p.b * ax.pe0 + p.c});
    }

    Boundaries run() {
        for (std::int64_t j = 0; j + 1 < ny_; ++j)
            for (std::int64_t i = 0; i + 1 < nx_; ++i)
                cell(i, j);
        Boundaries out;
        out.lines = lines();
        out.fields = polygons();
        return out;
    }

  private:
    const FieldScores& s_;
    std::int64_t nx_, ny_;
    Id n_, h_, v_; // grid points, edges along pH, edges along pe
    Id next_;      // the next free id for a cut
    std::vector<std::array<double, 3>> planes_;
    std::unordered_map<Id, Pt> extra_; // coordinates of every vertex that is no grid point
    std::unordered_map<CutKey, Id, CutKeyHash> cuts_;
    std::unordered_map<Id, EdgeCrossings> edgeCrossings_;
    std::vector<PolyEdge> edges_;
    std::vector<Segment> segments_;

    std::int16_t label(Id p) const { return s_.labels[static_cast<std::size_t>(p)]; }

    Pt at(Id id) const {
        if (id < n_)
            return {static_cast<double>(id % nx_), static_cast<double>(id / nx_)};
        return extra_.at(id);
    }

    double side(std::size_t plane, const Pt& p) const {
        const auto& h = planes_[plane];
        return h[0] * p.x + h[1] * p.y + h[2];
    }

    // How far field a is ahead of field b at grid point p: the difference of two species' or two
    // minerals' scores, a mineral's own score against a species.
    double ahead(std::int16_t a, std::int16_t b, Id p) const {
        if (a == kBlank || b == kBlank)
            return NAN;
        const auto kind = [&](std::int16_t f) {
            return s_.kinds.empty() ? FieldKind::Aqueous : s_.kinds[static_cast<std::size_t>(f)];
        };
        const auto score = [&](std::int16_t f) {
            return s_.scores[static_cast<std::size_t>(f * n_ + p)];
        };
        const FieldKind ka = kind(a);
        const FieldKind kb = kind(b);
        if (ka == kb)
            return score(a) - score(b);
        return ka == FieldKind::Mineral ? score(a) : -score(b);
    }

    // Walks the edge from p to q along the field ahead, the scores interpolated linearly: a
    // field scored at both ends (`near`) can hold a stretch between them that no point of the
    // grid falls in. Where the walk does not end in q's field (scores that do not
    // agree with the labels), the one crossing of p's and q's fields.
    const EdgeCrossings& crossings(Id edge, Id p, Id q, const std::vector<std::int16_t>& near) {
        const auto found = edgeCrossings_.find(edge);
        if (found != edgeCrossings_.end())
            return found->second;
        const std::int16_t lp = label(p);
        const std::int16_t lq = label(q);
        std::vector<std::pair<double, std::int16_t>> steps; // (where, field from there)
        if (lp != kBlank && lq != kBlank) {
            std::int16_t current = lp;
            double from = 0.0;
            for (std::size_t n = 0; n <= near.size() && current != lq; ++n) {
                double best = 2.0;
                std::int16_t next = kBlank;
                for (std::int16_t r : near) {
                    if (r == current)
                        continue;
                    const double a0 = ahead(r, current, p);
                    const double a1 = ahead(r, current, q);
                    if (!(a1 > a0))
                        continue; // never catches up on the way to q
                    const double t = a0 / (a0 - a1);
                    if (t > from && t < best) {
                        best = t;
                        next = r;
                    }
                }
                if (next == kBlank || best > 1.0)
                    break;
                steps.emplace_back(best, next);
                current = next;
                from = best;
            }
            if (current != lq)
                steps.clear();
        }
        if (steps.empty()) {
            const double dp = ahead(lp, lq, p);
            const double dq = ahead(lp, lq, q);
            const double t = dp / (dp - dq);
            steps.emplace_back(std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.5, lq);
        }
        EdgeCrossings& e = edgeCrossings_[edge];
        e.fields.push_back(lp);
        const Pt a = at(p);
        const Pt b = at(q);
        for (const auto& [t, field] : steps) {
            // Along one axis only, so the other coordinate stays exact.
            extra_[next_] = a.y == b.y ? Pt{a.x + t, a.y} : Pt{a.x, a.y + t};
            e.ids.push_back(next_++);
            e.fields.push_back(field);
        }
        return e;
    }

    // Where the segment lo-hi (one end inside the plane, one outside) meets the plane's line.
    Id cut(Id a, Id b, std::size_t plane) {
        const Id lo = std::min(a, b);
        const Id hi = std::max(a, b);
        const Pt pl = at(lo);
        const Pt ph = at(hi);
        const double fl = side(plane, pl);
        const double fh = side(plane, ph);
        if (fl == 0.0)
            return lo;
        if (fh == 0.0)
            return hi;
        const auto [it, added] = cuts_.try_emplace(CutKey{lo, hi, plane}, next_);
        if (added) {
            const double t = fl / (fl - fh);
            extra_[next_++] = {pl.x + t * (ph.x - pl.x), pl.y + t * (ph.y - pl.y)};
        }
        return it->second;
    }

    // The point where the three fields of a cell meet: scores interpolated bilinearly over the
    // cell, the point where all three are equal; where that cannot be found (a blank corner,
    // missing scores, no solution in reach), the middle of the crossings. Kept inside the cell.
    Id meeting(std::int64_t i, std::int64_t j, const std::array<Id, 4>& corner,
               const std::vector<Id>& crossings, const std::vector<std::int16_t>& fields) {
        const Id id = n_ + h_ + v_ + j * (nx_ - 1) + i;
        Pt mid;
        for (Id x : crossings) {
            const Pt p = at(x);
            mid.x += p.x / static_cast<double>(crossings.size());
            mid.y += p.y / static_cast<double>(crossings.size());
        }
        double u = mid.x - static_cast<double>(i);
        double v = mid.y - static_cast<double>(j);
        const auto blank = std::find(fields.begin(), fields.end(), kBlank);
        if (fields.size() == 3 && blank != fields.end()) {
            extra_[id] = besideBlank(corner, crossings, fields,
                                     static_cast<std::size_t>(blank - fields.begin()));
            return id;
        }
        if (fields.size() == 3) {
            // f = a ahead of b, g = a ahead of c at the corners (0,0), (1,0), (1,1), (0,1).
            std::array<double, 4> f{}, g{};
            bool known = true;
            for (std::size_t k = 0; k < 4; ++k) {
                f[k] = ahead(fields[0], fields[1], corner[k]);
                g[k] = ahead(fields[0], fields[2], corner[k]);
                known = known && std::isfinite(f[k]) && std::isfinite(g[k]);
            }
            if (known) {
                const auto value = [](const std::array<double, 4>& c, double x, double y) {
                    return c[0] + (c[1] - c[0]) * x + (c[3] - c[0]) * y +
                           (c[0] - c[1] + c[2] - c[3]) * x * y;
                };
                double x = u, y = v;
                for (int it = 0; it < 50; ++it) {
                    const double ef = f[0] - f[1] + f[2] - f[3];
                    const double eg = g[0] - g[1] + g[2] - g[3];
                    const double fx = f[1] - f[0] + ef * y, fy = f[3] - f[0] + ef * x;
                    const double gx = g[1] - g[0] + eg * y, gy = g[3] - g[0] + eg * x;
                    const double det = fx * gy - fy * gx;
                    const double F = value(f, x, y), G = value(g, x, y);
                    if (det == 0.0 || !std::isfinite(det))
                        break;
                    const double dx = (F * gy - G * fy) / det;
                    const double dy = (fx * G - gx * F) / det;
                    x -= dx;
                    y -= dy;
                    if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6))
                        break;
                    if (std::abs(dx) + std::abs(dy) <= 1e-15) {
                        u = x;
                        v = y;
                        break;
                    }
                    if (it == 49) {
                        u = x;
                        v = y;
                    }
                }
            }
        }
        extra_[id] = {static_cast<double>(i) + std::clamp(u, 0.0, 1.0),
                      static_cast<double>(j) + std::clamp(v, 0.0, 1.0)};
        return id;
    }

    // Two fields and a blank stretch in a cell: the blank keeps the corner cut off by the chord
    // between its crossings (as if it were alone against one field), and the line between the two
    // fields ends on that chord where they are equal, scores interpolated linearly over the three
    // known corners. With two known corners, straight across from the fields' crossing.
    Pt besideBlank(const std::array<Id, 4>& corner, const std::vector<Id>& crossings,
                   const std::vector<std::int16_t>& fields, std::size_t run) const {
        const Pt from = at(crossings[run]);
        const Pt to = at(crossings[(run + 1) % 3]);
        const std::int16_t before = fields[(run + 2) % 3]; // beside `from`
        const std::int16_t after = fields[(run + 1) % 3];  // beside `to`
        std::vector<Id> known;
        for (Id k : corner)
            if (label(k) != kBlank)
                known.push_back(k);
        const auto along = [&](double t) {
            return Pt{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)};
        };
        if (known.size() == 3) {
            // before ahead of after, linear over the three known corners.
            std::array<Pt, 3> p{};
            std::array<double, 3> val{};
            for (std::size_t k = 0; k < 3; ++k) {
                p[k] = at(known[k]);
                val[k] = ahead(before, after, known[k]);
            }
            const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y;
            const double bx = p[2].x - p[0].x, by = p[2].y - p[0].y;
            const double det = ax * by - ay * bx;
            const double gx = ((val[1] - val[0]) * by - (val[2] - val[0]) * ay) / det;
            const double gy = (ax * (val[2] - val[0]) - bx * (val[1] - val[0])) / det;
            const auto g = [&](const Pt& q) {
                return val[0] + gx * (q.x - p[0].x) + gy * (q.y - p[0].y);
            };
            const double gf = g(from), gt = g(to);
            if (std::isfinite(gf) && std::isfinite(gt)) {
                if (gf >= 0.0 && gt >= 0.0)
                    return to; // `before` holds the whole chord
                if (gf <= 0.0 && gt <= 0.0)
                    return from;
                return along(gf / (gf - gt));
            }
        } else if (known.size() == 2) {
            const Pt x = at(crossings[(run + 2) % 3]);
            const double dx = to.x - from.x, dy = to.y - from.y;
            const double t = ((x.x - from.x) * dx + (x.y - from.y) * dy) / (dx * dx + dy * dy);
            if (std::isfinite(t))
                return along(std::clamp(t, 0.0, 1.0));
        }
        return along(0.5);
    }

    void line(std::int16_t a, std::int16_t b, Id u, Id v, bool clip) {
        if (a == kBlank || b == kBlank || a == b || u == v)
            return;
        if (clip) {
            for (std::size_t p = 0; p < planes_.size(); ++p) {
                const bool inU = side(p, at(u)) >= 0.0;
                const bool inV = side(p, at(v)) >= 0.0;
                if (!inU && !inV)
                    return;
                if (!inU)
                    u = cut(u, v, p);
                else if (!inV)
                    v = cut(u, v, p);
                if (u == v)
                    return;
            }
        }
        segments_.push_back({std::min(a, b), std::max(a, b), u, v});
    }

    // Sutherland-Hodgman on a convex ring, keeping what each edge lies on.
    Ring clipRing(const Ring& in, std::size_t plane) {
        Ring out;
        const std::size_t n = in.v.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Id a = in.v[k];
            const Id b = in.v[(k + 1) % n];
            const bool inA = side(plane, at(a)) >= 0.0;
            const bool inB = side(plane, at(b)) >= 0.0;
            if (inA) {
                out.push(a, in.tag[k]);
                if (!inB)
                    out.push(cut(a, b, plane), kCut);
            } else if (inB) {
                out.push(cut(a, b, plane), in.tag[k]);
            }
        }
        // A vertex on the line comes out twice: the edge that follows it is the one to keep.
        Ring clean;
        for (std::size_t k = 0; k < out.v.size(); ++k)
            if (out.v[k] != out.v[(k + 1) % out.v.size()])
                clean.push(out.v[k], out.tag[k]);
        if (clean.v.size() < 3)
            return {};
        return clean;
    }

    void keepRing(std::int16_t field, const Ring& r) {
        for (std::size_t k = 0; k < r.v.size(); ++k)
            if (r.tag[k] != kInnerSide)
                edges_.push_back({field, r.v[k], r.v[(k + 1) % r.v.size()]});
    }

    // A piece of a field in a cell. `star`: the ring's last vertex sees the whole of it (a
    // meeting point), the ring need not be convex, and it is cut in triangles before clipping.
    void piece(std::int16_t field, const Ring& r, bool clip, bool star) {
        if (field == kBlank)
            return;
        if (!clip) {
            keepRing(field, r);
            return;
        }
        std::vector<Ring> parts;
        if (star) {
            const std::size_t n = r.v.size();
            const Id centre = r.v[n - 1];
            for (std::size_t k = 0; k + 2 < n; ++k) {
                Ring t;
                t.push(centre, k == 0 ? r.tag[n - 1] : kFan);
                t.push(r.v[k], r.tag[k]);
                t.push(r.v[k + 1], k + 3 == n ? r.tag[n - 2] : kFan);
                parts.push_back(std::move(t));
            }
        } else {
            parts.push_back(r);
        }
        for (Ring& part : parts) {
            for (std::size_t p = 0; p < planes_.size() && !part.v.empty(); ++p)
                part = clipRing(part, p);
            if (!part.v.empty())
                keepRing(field, part);
        }
    }

    // The fields that may hold a stretch of the edge from p to q: its ends' own, and every field
    // scored at both ends (a field can lead between two points that it holds neither of, also
    // where no point near the edge falls in it).
    std::vector<std::int16_t> candidates(Id p, Id q) const {
        std::vector<std::int16_t> near;
        for (int f = 0; f < s_.fieldCount; ++f) {
            const auto field = static_cast<std::int16_t>(f);
            if (field == label(p) || field == label(q) ||
                (std::isfinite(s_.scores[static_cast<std::size_t>(f * n_ + p)]) &&
                 std::isfinite(s_.scores[static_cast<std::size_t>(f * n_ + q)])))
                near.push_back(field);
        }
        return near;
    }

    void cell(std::int64_t i, std::int64_t j) {
        const Id base = j * nx_ + i;
        const std::array<Id, 4> c{base, base + 1, base + nx_ + 1, base + nx_};
        std::array<std::int16_t, 4> l{};
        for (std::size_t k = 0; k < 4; ++k)
            l[k] = label(c[k]);
        if (l[0] == kBlank && l[1] == kBlank && l[2] == kBlank && l[3] == kBlank)
            return;
        bool clip = false;
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            int in = 0;
            for (Id corner : c)
                in += side(p, at(corner)) >= 0.0;
            if (in == 0)
                return;
            clip = clip || in < 4;
        }
        const std::array<Id, 4> sideEdge{n_ + j * (nx_ - 1) + i, n_ + h_ + j * nx_ + i + 1,
                                         n_ + (j + 1) * (nx_ - 1) + i, n_ + h_ + j * nx_ + i};
        const std::array<bool, 4> outer{j == 0, i + 2 == nx_, j + 2 == ny_, i == 0};
        const auto sideTag = [&](std::size_t k) { return outer[k % 4] ? kOuterSide : kInnerSide; };

        // Around the cell counter-clockwise: corners and crossings, each with the field from it
        // on; `cross` lists where the crossings are in the ring.
        Ring ring;
        std::vector<std::int16_t> fieldOn;
        std::vector<std::size_t> cross;
        for (std::size_t k = 0; k < 4; ++k) {
            ring.push(c[k], sideTag(k));
            fieldOn.push_back(l[k]);
            const std::size_t n = (k + 1) % 4;
            if (l[k] == l[n])
                continue;
            const bool forward = k < 2; // sides 2 and 3 run against the edge's own direction
            const EdgeCrossings& e =
                crossings(sideEdge[k], std::min(c[k], c[n]), std::max(c[k], c[n]),
                          candidates(std::min(c[k], c[n]), std::max(c[k], c[n])));
            const std::size_t count = e.ids.size();
            for (std::size_t m = 0; m < count; ++m) {
                const std::size_t at = forward ? m : count - 1 - m;
                cross.push_back(ring.v.size());
                ring.push(e.ids[at], sideTag(k));
                fieldOn.push_back(forward ? e.fields[at + 1] : e.fields[at]);
            }
        }
        const std::size_t runs = cross.size();
        if (runs == 0) {
            piece(l[0], ring, clip, false);
            return;
        }
        const auto crossingOf = [&](std::size_t r) { return ring.v[cross[r % runs]]; };
        const auto fieldOf = [&](std::size_t r) { return fieldOn[cross[r % runs]]; };
        // One field's stretch of the cell's sides, run r: from its crossing to the next one,
        // closed by a line inside the cell.
        const auto stretch = [&](std::size_t r) {
            Ring out;
            const std::size_t end = cross[(r + 1) % runs];
            for (std::size_t k = cross[r];; k = (k + 1) % ring.v.size()) {
                out.push(ring.v[k], k == end ? kInternal : ring.tag[k]);
                if (k == end)
                    break;
            }
            return out;
        };
        if (runs == 2) {
            piece(fieldOf(0), stretch(0), clip, false);
            piece(fieldOf(1), stretch(1), clip, false);
            line(fieldOf(0), fieldOf(1), crossingOf(0), crossingOf(1), clip);
            return;
        }
        if (runs == 4 && (fieldOf(0) == fieldOf(2) || fieldOf(1) == fieldOf(3))) {
            // One field on two opposite stretches: it passes through the middle, the other
            // stretches are cut off by straight lines. With two fields (a saddle) the one ahead at
            // the middle passes; a blank point never does, a tie goes to the lower label.
            bool evenPass = fieldOf(0) == fieldOf(2);
            if (fieldOf(0) == fieldOf(2) && fieldOf(1) == fieldOf(3)) {
                const std::int16_t a = fieldOf(0), b = fieldOf(1);
                double mid = 0.0;
                for (std::size_t k = 0; k < 4; ++k)
                    mid += ahead(a, b, c[k]) / 4.0;
                evenPass = a == kBlank                      ? false
                           : b == kBlank                    ? true
                           : mid != 0.0 && !std::isnan(mid) ? mid > 0.0
                                                            : a < b;
            }
            const std::size_t pass = evenPass ? 0 : 1;
            const std::int16_t through = fieldOf(pass);
            Ring middle = stretch(pass);
            const Ring other = stretch(pass + 2);
            middle.v.insert(middle.v.end(), other.v.begin(), other.v.end());
            middle.tag.insert(middle.tag.end(), other.tag.begin(), other.tag.end());
            piece(through, middle, clip, false);
            for (const std::size_t r : {pass + 1, (pass + 3) % 4}) {
                piece(fieldOf(r), stretch(r), clip, false);
                line(fieldOf(r), through, crossingOf(r), crossingOf(r + 1), clip);
            }
            return;
        }
        // Three fields (or more) meet: every stretch joins the meeting point.
        std::vector<Id> xs;
        std::vector<std::int16_t> fields;
        for (std::size_t r = 0; r < runs; ++r) {
            xs.push_back(crossingOf(r));
            fields.push_back(fieldOf(r));
        }
        const Id m = meeting(i, j, c, xs, fields);
        for (std::size_t r = 0; r < runs; ++r) {
            Ring star = stretch(r);
            star.push(m, kInternal);
            piece(fieldOf(r), star, clip, true);
            line(fieldOf(r + runs - 1), fieldOf(r), crossingOf(r), m, clip);
        }
    }

    static void dropRepeats(std::vector<Pt>& pts, bool ring) {
        std::vector<Pt> out;
        for (const Pt& p : pts)
            if (out.empty() || p.x != out.back().x || p.y != out.back().y)
                out.push_back(p);
        while (ring && out.size() > 1 && out.front().x == out.back().x &&
               out.front().y == out.back().y)
            out.pop_back();
        pts = std::move(out);
    }

    AxisPoint axisPoint(const Pt& p) const {
        const GridAxes& ax = s_.axes;
        return {ax.pH0 + p.x * ax.pHStep, ax.pe0 + p.y * ax.peStep};
    }

    std::vector<BoundaryLine> lines() {
        std::sort(segments_.begin(), segments_.end(), [](const Segment& p, const Segment& q) {
            return std::tie(p.a, p.b, p.u, p.v) < std::tie(q.a, q.b, q.u, q.v);
        });
        std::vector<BoundaryLine> out;
        for (std::size_t first = 0; first < segments_.size();) {
            std::size_t last = first;
            while (last < segments_.size() && segments_[last].a == segments_[first].a &&
                   segments_[last].b == segments_[first].b)
                ++last;
            // The segments of one pair of fields, chained from the ends first, then the loops.
            std::unordered_map<Id, std::vector<std::size_t>> ends;
            for (std::size_t k = first; k < last; ++k) {
                ends[segments_[k].u].push_back(k);
                ends[segments_[k].v].push_back(k);
            }
            std::vector<bool> used(last - first, false);
            const auto walk = [&](Id start) {
                std::vector<Id> ids{start};
                for (Id v = start;;) {
                    std::size_t next = last;
                    for (std::size_t k : ends[v])
                        if (!used[k - first]) {
                            next = k;
                            break;
                        }
                    if (next == last)
                        break;
                    used[next - first] = true;
                    v = segments_[next].u == v ? segments_[next].v : segments_[next].u;
                    ids.push_back(v);
                }
                BoundaryLine line{segments_[first].a, segments_[first].b, {}};
                std::vector<Pt> pts;
                for (Id id : ids)
                    pts.push_back(at(id));
                dropRepeats(pts, false);
                for (const Pt& p : pts)
                    line.points.push_back(axisPoint(p));
                if (line.points.size() >= 2)
                    out.push_back(std::move(line));
            };
            for (std::size_t k = first; k < last; ++k)
                for (Id end : {segments_[k].u, segments_[k].v})
                    if (ends[end].size() % 2 == 1 && !used[k - first])
                        walk(end);
            for (std::size_t k = first; k < last; ++k)
                if (!used[k - first])
                    walk(segments_[k].u);
            first = last;
        }
        return out;
    }

    std::vector<FieldPolygon> polygons() {
        // Edges two pieces of one field share, run both ways, cancel.
        struct Keyed {
            std::int16_t label;
            Id lo, hi;
            int sign;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(edges_.size());
        for (const PolyEdge& e : edges_)
            if (e.from != e.to)
                keyed.push_back({e.label, std::min(e.from, e.to), std::max(e.from, e.to),
                                 e.from < e.to ? 1 : -1});
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& p, const Keyed& q) {
            return std::tie(p.label, p.lo, p.hi) < std::tie(q.label, q.lo, q.hi);
        });
        std::vector<PolyEdge> kept;
        for (std::size_t k = 0; k < keyed.size();) {
            int sum = 0;
            std::size_t e = k;
            for (; e < keyed.size() && keyed[e].label == keyed[k].label &&
                   keyed[e].lo == keyed[k].lo && keyed[e].hi == keyed[k].hi;
                 ++e)
                sum += keyed[e].sign;
            if (sum > 0)
                kept.push_back({keyed[k].label, keyed[k].lo, keyed[k].hi});
            else if (sum < 0)
                kept.push_back({keyed[k].label, keyed[k].hi, keyed[k].lo});
            k = e;
        }
        std::sort(kept.begin(), kept.end(), [](const PolyEdge& p, const PolyEdge& q) {
            return std::tie(p.label, p.from, p.to) < std::tie(q.label, q.from, q.to);
        });
        std::vector<bool> used(kept.size(), false);
        struct Traced {
            std::int16_t label;
            std::vector<Pt> pts;
            double area;
        };
        std::vector<Traced> outers, holes;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (used[k])
                continue;
            const std::int16_t field = kept[k].label;
            std::vector<Pt> pts;
            bool closed = false;
            for (std::size_t e = k;;) {
                used[e] = true;
                pts.push_back(at(kept[e].from));
                const Id to = kept[e].to;
                if (to == kept[k].from) {
                    closed = true;
                    break;
                }
                auto it = std::lower_bound(kept.begin(), kept.end(), PolyEdge{field, to, 0},
                                           [](const PolyEdge& p, const PolyEdge& q) {
                                               return std::tie(p.label, p.from) <
                                                      std::tie(q.label, q.from);
                                           });
                while (it != kept.end() && it->label == field && it->from == to &&
                       used[static_cast<std::size_t>(it - kept.begin())])
                    ++it;
                if (it == kept.end() || it->label != field || it->from != to)
                    break;
                e = static_cast<std::size_t>(it - kept.begin());
            }
            if (!closed)
                continue;
            dropRepeats(pts, true);
            // Points on a straight stretch (the grid's edge, a side) say nothing.
            std::vector<Pt> lean;
            for (const Pt& p : pts) {
                while (lean.size() >= 2 && cross(lean[lean.size() - 2], lean.back(), p) == 0.0)
                    lean.pop_back();
                lean.push_back(p);
            }
            while (lean.size() >= 3 && cross(lean[lean.size() - 2], lean.back(), lean[0]) == 0.0)
                lean.pop_back();
            while (lean.size() >= 3 && cross(lean.back(), lean[0], lean[1]) == 0.0)
                lean.erase(lean.begin());
            if (lean.size() < 3)
                continue;
            const double area = ringArea(lean);
            if (area > 0.0)
                outers.push_back({field, std::move(lean), area});
            else if (area < 0.0)
                holes.push_back({field, std::move(lean), area});
        }
        std::vector<FieldPolygon> out;
        for (const Traced& t : outers) {
            FieldPolygon f{t.label, {{}}};
            for (const Pt& p : t.pts)
                f.rings[0].push_back(axisPoint(p));
            out.push_back(std::move(f));
        }
        // A hole belongs to the smallest ring of its field around it.
        for (const Traced& hole : holes) {
            const Pt probe{(hole.pts[0].x + hole.pts[1].x) / 2,
                           (hole.pts[0].y + hole.pts[1].y) / 2};
            std::size_t best = outers.size();
            for (std::size_t k = 0; k < outers.size(); ++k)
                if (outers[k].label == hole.label && inside(outers[k].pts, probe) &&
                    (best == outers.size() || outers[k].area < outers[best].area))
                    best = k;
            if (best == outers.size())
                continue;
            std::vector<AxisPoint> ring;
            for (const Pt& p : hole.pts)
                ring.push_back(axisPoint(p));
            out[best].rings.push_back(std::move(ring));
        }
        return out;
    }
};

void appendNumber(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v == 0.0 ? 0.0 : v);
    out.append(buf, r.ptr);
}

} // namespace

Boundaries traceBoundaries(const FieldScores& scores, const std::vector<HalfPlane>& keep) {
    if (scores.nx < 2 || scores.ny < 2)
        return {};
    return Tracer(scores, keep).run();
}

void writeBoundaries(const std::vector<BoundaryLine>& lines, const std::vector<std::string>& names,
                     std::ostream& out) {
    std::string text = "line,field_1,field_2,pH,pe\n";
    const auto name = [&](std::int16_t f) {
        return f >= 0 && static_cast<std::size_t>(f) < names.size()
                   ? names[static_cast<std::size_t>(f)]
                   : std::to_string(f);
    };
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string head = std::to_string(n + 1) + ',';
        appendCsv(head, name(lines[n].field1));
        head += ',';
        appendCsv(head, name(lines[n].field2));
        head += ',';
        for (const AxisPoint& p : lines[n].points) {
            text += head;
            appendNumber(text, p.pH);
            text += ',';
            appendNumber(text, p.pe);
            text += '\n';
        }
    }
    out << text;
}

} // namespace phpegen::results
