#include "diagram.h"

#include "output_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace phpegen::results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A diagram of more points than this is refused: its arrays would not fit a desktop's memory.
constexpr std::int64_t kMaxPoints = 64'000'000;
// An axis of more different values than this is no grid a diagram can show.
constexpr std::size_t kMaxAxisValues = 1'000'000;

std::string lineOf(std::int64_t line, const std::string& path) {
    return "Line " + std::to_string(line) + " of " + quotePath(path);
}

std::string countText(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The columns of one heading that the diagram reads; unusable when one is missing.
struct Layout {
    bool usable = false;
    std::string missing;
    std::size_t pH = kNone;
    std::size_t pe = kNone;
    std::size_t soln = kNone;
    std::size_t temp = kNone;
    std::size_t column = kNone;
    std::vector<std::size_t> species;
    std::vector<std::size_t> minerals;
};

// The key of a column named by the user: the key itself, or with the prefix put before it
// ("Fe+2" for "m_Fe+2").
std::optional<std::string> resolve(const Heading& h, const std::string& name, const char* prefix) {
    if (h.find(name))
        return name;
    if (prefix && h.find(prefix + name))
        return prefix + name;
    return std::nullopt;
}

std::string columnList(const Heading& h, std::string_view prefix) {
    std::string out;
    std::size_t shown = 0;
    for (const std::string& key : h.keys) {
        if (key.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (shown == 40) {
            out += ", ...";
            break;
        }
        out += (shown++ ? ", " : "") + key;
    }
    return out;
}

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Distinct values of one axis as they come, each with its count of rows.
class ValueIds {
  public:
    std::uint32_t id(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const auto [it, inserted] =
            ids_.try_emplace(bits, static_cast<std::uint32_t>(values.size()));
        if (inserted) {
            values.push_back(v);
            rows.push_back(0);
        }
        ++rows[it->second];
        return it->second;
    }
    std::size_t size() const { return values.size(); }
    std::vector<double> values;
    std::vector<std::int64_t> rows;

  private:
    std::unordered_map<std::uint64_t, std::uint32_t> ids_;
};

// The evenly spaced axis that the values lie on, and each value's index on it (-1 off it).
struct AxisFit {
    DiagramAxis axis;
    std::vector<std::int64_t> indexOf; // per value id
    std::int64_t offRows = 0;
    std::string problem;
};

AxisFit fitAxis(const ValueIds& ids, const char* name) {
    AxisFit fit;
    const std::size_t n = ids.size();
    fit.indexOf.assign(n, -1);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ids.values[a] < ids.values[b]; });
    if (n == 1) {
        fit.axis.first = ids.values[0];
        fit.axis.count = 1;
        fit.axis.written = {ids.values[0]};
        fit.indexOf[0] = 0;
        return fit;
    }
    // The step is the usual gap between neighbouring values: a few values of other rows that
    // lie between grid values do not change it.
    std::vector<double> gaps(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
        gaps[k] = ids.values[order[k + 1]] - ids.values[order[k]];
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    double step = gaps[gaps.size() / 2];
    // The grid passes through the value most rows have.
    std::size_t anchor = 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (ids.rows[k] > ids.rows[anchor])
            anchor = k;
    }
    const double a = ids.values[anchor];
    // A value lies on the grid when it is a grid value as PHREEQC writes numbers (6 significant
    // digits, or more with -high_precision): a little more than their rounding away from it.
    auto onGrid = [&](double v, double origin, double s, std::int64_t& k) {
        const double r = (v - origin) / s;
        if (!(std::abs(r) < 1e15)) // no grid of a diagram has so many values
            return false;
        k = std::llround(r);
        const double tolerance = std::min(0.25 * s, 0.01 * s + 5e-6 * std::abs(v));
        return std::abs(r - static_cast<double>(k)) * s <= tolerance;
    };
    // The lowest and highest values on the grid give its step exactly.
    std::int64_t kMin = 0, kMax = 0;
    double vMin = a, vMax = a;
    for (std::size_t k = 0; k < n; ++k) {
        std::int64_t idx = 0;
        if (!onGrid(ids.values[k], a, step, idx))
            continue;
        if (idx < kMin) {
            kMin = idx;
            vMin = ids.values[k];
        }
        if (idx > kMax) {
            kMax = idx;
            vMax = ids.values[k];
        }
    }
    if (kMax > kMin)
        step = (vMax - vMin) / static_cast<double>(kMax - kMin);
    fit.axis.first = vMin;
    fit.axis.step = step;
    fit.axis.count = kMax - kMin + 1;
    std::int64_t onRows = 0, offRows = 0, onValues = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::int64_t idx = 0;
        if (onGrid(ids.values[k], vMin, step, idx) && idx >= 0 && idx < fit.axis.count) {
            fit.indexOf[k] = idx;
            onRows += ids.rows[k];
            ++onValues;
        } else {
            offRows += ids.rows[k];
        }
    }
    fit.offRows = offRows;
    // A grid that many rows miss (more than a few rows of other simulations), or whose points
    // the values fill only here and there, is no grid of these values.
    if (offRows * 5 > onRows || fit.axis.count > 4 * onValues + 16) {
        std::string sample;
        for (std::size_t k = 0; k < std::min<std::size_t>(n, 8); ++k) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, ids.values[order[k]]);
            sample += (k ? ", " : "") + std::string(buf, r.ptr);
        }
        fit.problem = std::string("its ") + name + " values (" + sample + (n > 8 ? ", ..." : "") +
                      ") do not lie on an evenly spaced grid";
        return fit;
    }
    fit.axis.written.assign(static_cast<std::size_t>(fit.axis.count), kNaN);
    for (std::size_t k : order) {
        const std::int64_t idx = fit.indexOf[k];
        if (idx >= 0 && std::isnan(fit.axis.written[static_cast<std::size_t>(idx)]))
            fit.axis.written[static_cast<std::size_t>(idx)] = ids.values[k];
    }
    return fit;
}

void appendNumber(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendCsv(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

double ehPerPe(double celsius) {
    constexpr double kGas = 8.314462618;     // J / (mol K)
    constexpr double kFaraday = 96485.33212; // C / mol
    constexpr double kLn10 = 2.302585092994046;
    return kLn10 * kGas * (celsius + 273.15) / kFaraday;
}

std::string labelOf(const std::string& key) {
    for (std::string_view prefix : {"m_", "si_"}) {
        if (startsWith(key, prefix) && key.size() > prefix.size())
            return key.substr(prefix.size());
    }
    return key;
}

Heading readHeading(const std::string& path, std::string& error) {
    SelectedOutputReader reader(path);
    for (;;) {
        switch (reader.next()) {
        case SelectedOutputReader::Event::Heading:
            error.clear();
            return reader.heading();
        case SelectedOutputReader::Event::Error:
            error = reader.error();
            return {};
        case SelectedOutputReader::Event::Row:
        case SelectedOutputReader::Event::End:
            break;
        }
    }
}

DiagramOutcome readDiagram(const std::string& path, const DiagramRequest& request,
                           const ReadProgress& progress) {
    SelectedOutputReader reader(path);
    return readDiagram(reader, request, progress);
}

DiagramOutcome readDiagram(SelectedOutputReader& reader, const DiagramRequest& request,
                           const ReadProgress& progress) {
    using Event = SelectedOutputReader::Event;
    using Map = DiagramRequest::Map;
    DiagramOutcome outcome;
    auto failWith = [&](std::string message) {
        outcome.error = std::move(message);
        return std::move(outcome);
    };
    const std::string& path = reader.path();

    Event event = reader.next();
    if (event == Event::Error)
        return failWith(reader.error());
    Diagram d;
    d.path = path;
    d.heading = reader.heading();
    d.map = request.map;
    const Heading& first = d.heading;
    const std::string fileName = quotePath(path);

    // What to read, by the keys of the first heading.
    const bool byPosition = first.find("pH") && first.find("pe");
    if (!byPosition) {
        if (!first.find("soln"))
            return failWith("The file " + fileName +
                            " has no pH and pe columns to place its rows by, and no soln column "
                            "either. Write the selected output with -pH true and -pe true.");
        if (!request.solutionGrid)
            return failWith("The file " + fileName +
                            " has no pH and pe columns: its rows are placed by their solution "
                            "numbers, which needs the grid they were made on.");
        d.bySolution = true;
    }
    if (request.map == Map::Predominance) {
        if (request.species.empty()) {
            for (const std::string& key : first.keys) {
                if (startsWith(key, "m_"))
                    d.fieldKeys.push_back(key);
            }
            if (d.fieldKeys.empty())
                return failWith("The file " + fileName +
                                " has no m_ columns (molalities) to find the predominant species "
                                "among. Write them with -molalities in SELECTED_OUTPUT, or show "
                                "one column as a map.");
        }
        for (const std::string& name : request.species) {
            const auto key = resolve(first, name, "m_");
            if (!key)
                return failWith("The file " + fileName + " has no column " + quote(name) +
                                ". Its m_ columns are: " + columnList(first, "m_") + ".");
            if (std::find(d.fieldKeys.begin(), d.fieldKeys.end(), *key) == d.fieldKeys.end())
                d.fieldKeys.push_back(*key);
        }
        if (d.fieldKeys.size() > 32000)
            return failWith("Too many species to compare: at most 32000.");
    } else {
        const auto key = resolve(first, request.column, nullptr);
        if (!key)
            return failWith("The file " + fileName + " has no column " + quote(request.column) +
                            ". Its columns are: " + columnList(first, "") + ".");
        d.valueKey = *key;
        d.scale =
            request.scale.value_or(startsWith(d.valueKey, "m_") ? Scale::Log10 : Scale::Linear);
    }
    if (request.allMinerals) {
        for (const std::string& key : first.keys) {
            if (startsWith(key, "si_"))
                d.mineralKeys.push_back(key);
        }
        if (d.mineralKeys.empty())
            return failWith("The file " + fileName +
                            " has no si_ columns (saturation indices) to draw mineral fields "
                            "from. Write them with -saturation_indices in SELECTED_OUTPUT.");
    }
    for (const std::string& name : request.minerals) {
        const auto key = resolve(first, name, "si_");
        if (!key)
            return failWith("The file " + fileName + " has no column " + quote(name) +
                            ". Its si_ columns are: " + columnList(first, "si_") + ".");
        if (std::find(d.mineralKeys.begin(), d.mineralKeys.end(), *key) == d.mineralKeys.end())
            d.mineralKeys.push_back(*key);
    }
    if (d.mineralKeys.size() > 32000)
        return failWith("Too many minerals: at most 32000.");
    const bool minerals = !d.mineralKeys.empty();
    d.mineralWords = (d.mineralKeys.size() + 63) / 64;

    auto layoutOf = [&](const Heading& h) {
        Layout l;
        auto need = [&](const std::string& key, std::size_t& at) {
            if (const auto i = h.find(key)) {
                at = *i;
                return true;
            }
            if (l.missing.empty())
                l.missing = key;
            return false;
        };
        bool ok = d.bySolution ? need("soln", l.soln) : (need("pH", l.pH) && need("pe", l.pe));
        if (const auto t = h.find("temp"))
            l.temp = *t;
        for (const std::string& key : d.fieldKeys)
            ok = need(key, l.species.emplace_back()) && ok;
        if (d.map == Map::Column)
            ok = need(d.valueKey, l.column) && ok;
        for (const std::string& key : d.mineralKeys)
            ok = need(key, l.minerals.emplace_back()) && ok;
        l.usable = ok;
        return l;
    };
    Layout layout = layoutOf(first);
    const bool temperature = layout.temp != kNone;

    // The rows, as compact arrays: where each lies and what the map needs of it.
    ValueIds pHIds, peIds;
    std::vector<std::uint32_t> rowPH, rowPe;
    std::vector<std::int64_t> rowSolution;
    std::vector<std::int16_t> rowField, rowMineral;
    std::vector<double> rowValue;
    std::vector<float> rowSI, rowTemp;
    std::vector<std::uint64_t> rowSaturated;
    std::int64_t otherHeadingLine = 0;
    std::string otherMissing;

    auto number = [&](std::size_t column, const char* what) -> std::optional<double> {
        const auto& f = reader.fields();
        if (column >= f.size()) {
            outcome.error = lineOf(reader.line(), path) + " ends after " +
                            std::to_string(f.size()) + " fields, before its " + what +
                            " column (field " + std::to_string(column + 1) + " of " +
                            std::to_string(reader.heading().names.size()) + ").";
            return std::nullopt;
        }
        const FieldNumber n = readField(f[column]);
        if (n.kind != FieldNumber::Kind::Number || !std::isfinite(n.value)) {
            outcome.error = lineOf(reader.line(), path) + ": " + what + " is " + quote(f[column]) +
                            ", not a number.";
            return std::nullopt;
        }
        return n.value;
    };
    // A value column: missing (NaN) where the row is short, empty or holds PHREEQC's mark for
    // a value it did not compute; text is an error.
    auto value = [&](std::size_t column, std::size_t keyIndex,
                     const std::vector<std::string>& keys) -> std::optional<double> {
        const auto& f = reader.fields();
        if (column >= f.size())
            return kNaN;
        const FieldNumber n = readField(f[column]);
        if (n.kind == FieldNumber::Kind::Text) {
            outcome.error = lineOf(reader.line(), path) + ": the column " + quote(keys[keyIndex]) +
                            " holds " + quote(f[column]) +
                            ", not a number. Choose a column of numbers.";
            return std::nullopt;
        }
        if (n.kind == FieldNumber::Kind::Empty || !std::isfinite(n.value) ||
            n.value == kMissingValue)
            return kNaN;
        return n.value;
    };
    const std::vector<std::string> valueKeys{d.valueKey};

    std::uint64_t nextReport = 0;
    for (;;) {
        if (progress && reader.bytesRead() >= nextReport) {
            nextReport = reader.bytesRead() + (4u << 20);
            if (!progress(reader.bytesRead(), reader.size())) {
                outcome.cancelled = true;
                return failWith("Reading " + fileName + " was cancelled.");
            }
        }
        event = reader.next();
        if (event == Event::End)
            break;
        if (event == Event::Error)
            return failWith(reader.error());
        if (event == Event::Heading) {
            layout = layoutOf(reader.heading());
            if (!layout.usable && otherHeadingLine == 0) {
                otherHeadingLine = reader.heading().line;
                otherMissing = layout.missing;
            }
            continue;
        }
        ++d.rows;
        if (!layout.usable) {
            ++d.otherSections;
            continue;
        }
        if (d.bySolution) {
            const auto soln = number(layout.soln, "soln");
            if (!soln)
                return failWith(std::move(outcome.error));
            rowSolution.push_back(*soln == std::floor(*soln) && std::abs(*soln) < 1e18
                                      ? static_cast<std::int64_t>(*soln)
                                      : -1);
        } else {
            const auto pH = number(layout.pH, "pH");
            const auto pe = pH ? number(layout.pe, "pe") : std::nullopt;
            if (!pe)
                return failWith(std::move(outcome.error));
            rowPH.push_back(pHIds.id(*pH == 0 ? 0.0 : *pH));
            rowPe.push_back(peIds.id(*pe == 0 ? 0.0 : *pe));
            if (pHIds.size() > kMaxAxisValues || peIds.size() > kMaxAxisValues)
                return failWith("The file " + fileName + " holds more than " +
                                std::to_string(kMaxAxisValues) + " different " +
                                (pHIds.size() > kMaxAxisValues ? "pH" : "pe") + " values by line " +
                                std::to_string(reader.line()) +
                                ": that is no grid a diagram can show.");
        }
        if (temperature) {
            float t = std::numeric_limits<float>::quiet_NaN();
            if (layout.temp < reader.fields().size()) {
                const FieldNumber n = readField(reader.fields()[layout.temp]);
                if (n.kind == FieldNumber::Kind::Number && std::isfinite(n.value))
                    t = static_cast<float>(n.value);
            }
            rowTemp.push_back(t);
        }
        if (d.map == Map::Predominance) {
            std::int16_t best = -1;
            double bestValue = 0.0;
            for (std::size_t s = 0; s < layout.species.size(); ++s) {
                const auto m = value(layout.species[s], s, d.fieldKeys);
                if (!m)
                    return failWith(std::move(outcome.error));
                if (*m > bestValue) { // an absent species is 0 and never predominates
                    bestValue = *m;
                    best = static_cast<std::int16_t>(s);
                }
            }
            rowField.push_back(best);
            rowValue.push_back(best >= 0 ? bestValue : kNaN);
        } else {
            const auto v = value(layout.column, 0, valueKeys);
            if (!v)
                return failWith(std::move(outcome.error));
            rowValue.push_back(*v);
        }
        if (minerals) {
            std::int16_t best = -1;
            double bestSI = 0.0;
            const std::size_t words = rowSaturated.size();
            rowSaturated.resize(words + d.mineralWords, 0);
            for (std::size_t m = 0; m < layout.minerals.size(); ++m) {
                const auto si = value(layout.minerals[m], m, d.mineralKeys);
                if (!si)
                    return failWith(std::move(outcome.error));
                if (!(*si >= 0.0))
                    continue;
                rowSaturated[words + m / 64] |= std::uint64_t{1} << (m % 64);
                if (best < 0 || *si > bestSI) {
                    best = static_cast<std::int16_t>(m);
                    bestSI = *si;
                }
            }
            rowMineral.push_back(best);
            rowSI.push_back(static_cast<float>(best >= 0 ? bestSI : kNaN));
        }
    }
    if (progress && !progress(reader.bytesRead(), reader.size())) {
        outcome.cancelled = true;
        return failWith("Reading " + fileName + " was cancelled.");
    }
    const std::size_t rows = d.bySolution ? rowSolution.size() : rowPH.size();
    if (rows == 0)
        return failWith(
            "The file " + fileName + " holds no rows" +
            (d.otherSections > 0 ? " under a heading with the columns the map needs" : "") +
            ": there is nothing to draw.");

    // The grid, and each row's point on it.
    std::vector<std::int64_t> pointOf(rows, -1);
    if (d.bySolution) {
        const Grid& g = *request.solutionGrid;
        d.pH.first = g.pH.first();
        d.pH.count = g.pH.count();
        d.pH.step = d.pH.count > 1 ? (g.pH.last() - g.pH.first()) / double(d.pH.count - 1) : 0;
        d.pe.first = g.pe.first();
        d.pe.count = g.pe.count();
        d.pe.step = d.pe.count > 1 ? (g.pe.last() - g.pe.first()) / double(d.pe.count - 1) : 0;
        if (d.points() > kMaxPoints)
            return failWith("The grid has " + std::to_string(d.points()) +
                            " points; a diagram shows at most " + std::to_string(kMaxPoints) + ".");
        d.pH.written.resize(static_cast<std::size_t>(d.pH.count));
        for (std::int64_t i = 0; i < d.pH.count; ++i)
            d.pH.written[static_cast<std::size_t>(i)] = g.pH.value(i);
        d.pe.written.resize(static_cast<std::size_t>(d.pe.count));
        for (std::int64_t j = 0; j < d.pe.count; ++j)
            d.pe.written[static_cast<std::size_t>(j)] = g.pe.value(j);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::int64_t s = rowSolution[r];
            if (s >= 1 && s <= d.points())
                pointOf[r] = s - 1;
            else
                ++d.offGrid;
        }
    } else {
        AxisFit x = fitAxis(pHIds, "pH");
        AxisFit y = fitAxis(peIds, "pe");
        for (const AxisFit* f : {&x, &y}) {
            if (!f->problem.empty())
                return failWith("The rows of " + fileName + " lie on no pe-pH grid: " + f->problem +
                                ".");
        }
        d.pH = std::move(x.axis);
        d.pe = std::move(y.axis);
        if (d.points() > kMaxPoints)
            return failWith("The rows of " + fileName + " lie on a grid of " +
                            std::to_string(d.pH.count) + " pH by " + std::to_string(d.pe.count) +
                            " pe values; a diagram shows at most " + std::to_string(kMaxPoints) +
                            " points.");
        for (std::size_t r = 0; r < rows; ++r) {
            const std::int64_t i = x.indexOf[rowPH[r]];
            const std::int64_t j = y.indexOf[rowPe[r]];
            if (i < 0 || j < 0)
                ++d.offGrid;
            else
                pointOf[r] = d.index(i, j);
        }
        std::vector<std::uint32_t>().swap(rowPH);
        std::vector<std::uint32_t>().swap(rowPe);
    }

    // Every row onto its point; the first row at a point keeps it.
    const auto points = static_cast<std::size_t>(d.points());
    d.present.assign(points, 0);
    if (d.map == Map::Predominance)
        d.field.assign(points, -1);
    d.value.assign(points, kNaN);
    if (minerals) {
        d.mineral.assign(points, -1);
        d.mineralSI.assign(points, kNaN);
        d.saturated.assign(points * d.mineralWords, 0);
    }
    if (temperature)
        d.temperature.assign(points, std::numeric_limits<float>::quiet_NaN());
    double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin, tSum = 0;
    std::int64_t tCount = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t p = pointOf[r];
        if (p < 0)
            continue;
        const auto q = static_cast<std::size_t>(p);
        if (d.present[q]) {
            ++d.duplicates;
            continue;
        }
        ++d.placed;
        d.present[q] = 1;
        d.value[q] = rowValue[r];
        if (d.map == Map::Predominance)
            d.field[q] = rowField[r];
        if (minerals) {
            d.mineral[q] = rowMineral[r];
            d.mineralSI[q] = rowSI[r];
            std::copy_n(rowSaturated.begin() + static_cast<long>(r * d.mineralWords),
                        d.mineralWords,
                        d.saturated.begin() + static_cast<long>(q * d.mineralWords));
        }
        if (temperature) {
            d.temperature[q] = rowTemp[r];
            if (std::isfinite(rowTemp[r])) {
                tMin = std::min<double>(tMin, rowTemp[r]);
                tMax = std::max<double>(tMax, rowTemp[r]);
                tSum += rowTemp[r];
                ++tCount;
            }
        }
    }
    if (tCount > 0) {
        d.temperatureVaries = tMax - tMin > 1e-6;
        d.axisTemperature = d.temperatureVaries ? tSum / static_cast<double>(tCount) : tMin;
    }

    if (d.offGrid > 0)
        d.notes.push_back(countText(d.offGrid, "row lies", "rows lie") +
                          (d.bySolution ? " beyond the grid's solution numbers"
                                        : " off the grid that the other rows form") +
                          " (rows of other simulations?) and " + (d.offGrid == 1 ? "is" : "are") +
                          " left out.");
    if (d.duplicates > 0)
        d.notes.push_back(countText(d.duplicates, "row falls", "rows fall") +
                          " on a point that an earlier row holds and " +
                          (d.duplicates == 1 ? "is" : "are") + " left out.");
    if (d.otherSections > 0)
        d.notes.push_back(countText(d.otherSections, "row stands", "rows stand") +
                          " under a heading without the column " + quote(otherMissing) +
                          " (the first from line " + std::to_string(otherHeadingLine) + ") and " +
                          (d.otherSections == 1 ? "is" : "are") + " left out.");
    if (d.temperatureVaries) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The temperature varies from %.4g to %.4g degrees; the Eh axis is drawn "
                      "at their mean, %.4g degrees.",
                      tMin, tMax, d.axisTemperature);
        d.notes.emplace_back(text);
    }
    outcome.diagram = std::move(d);
    return outcome;
}

void writeTable(const Diagram& d, bool eh, const std::function<void(std::string_view)>& out) {
    using Map = DiagramRequest::Map;
    const bool minerals = !d.mineralKeys.empty();
    std::string line = "pH,pe";
    if (eh)
        line += ",Eh_V";
    line += ',';
    appendCsv(line, d.map == Map::Predominance ? std::string("predominant") : d.valueKey);
    if (minerals)
        line += ",minerals";
    line += '\n';
    std::string chunk = std::move(line);
    const double ehAxis = ehPerPe(d.axisTemperature);
    std::vector<std::size_t> saturated;
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const auto q = static_cast<std::size_t>(d.index(i, j));
            if (!d.present[q])
                continue;
            const double pe = d.pe.written[static_cast<std::size_t>(j)];
            appendNumber(chunk, d.pH.written[static_cast<std::size_t>(i)]);
            chunk += ',';
            appendNumber(chunk, pe);
            if (eh) {
                const double t = d.temperature.empty() || std::isnan(d.temperature[q])
                                     ? kNaN
                                     : static_cast<double>(d.temperature[q]);
                const double volts = (std::isnan(t) ? ehAxis : ehPerPe(t)) * pe;
                char buf[32];
                const auto r = std::to_chars(buf, buf + sizeof buf, volts == 0 ? 0.0 : volts,
                                             std::chars_format::general, 6);
                chunk += ',';
                chunk.append(buf, r.ptr);
            }
            chunk += ',';
            if (d.map == Map::Predominance) {
                if (d.field[q] >= 0)
                    appendCsv(chunk, labelOf(d.fieldKeys[static_cast<std::size_t>(d.field[q])]));
            } else if (!std::isnan(d.value[q])) {
                appendNumber(chunk, d.value[q]);
            }
            if (minerals) {
                chunk += ',';
                std::string names;
                if (d.mineral[q] >= 0) {
                    names = labelOf(d.mineralKeys[static_cast<std::size_t>(d.mineral[q])]);
                    for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
                        const std::uint64_t word = d.saturated[q * d.mineralWords + m / 64];
                        if (static_cast<std::int16_t>(m) != d.mineral[q] && (word >> (m % 64) & 1))
                            names += ' ' + labelOf(d.mineralKeys[m]);
                    }
                }
                appendCsv(chunk, names);
            }
            chunk += '\n';
            if (chunk.size() >= (1u << 16)) {
                out(chunk);
                chunk.clear();
            }
        }
    }
    if (!chunk.empty())
        out(chunk);
}

bool saveTable(const Diagram& diagram, bool eh, const std::string& path, std::string& error) {
    AtomicOutput output(path);
    if (output.open()) {
        writeTable(diagram, eh, [&](std::string_view piece) { output.append(piece); });
        if (output.commit())
            return true;
    }
    error = "Cannot write the table " + quotePath(path) + ": " + output.error().message() + ".";
    return false;
}

} // namespace phpegen::results
