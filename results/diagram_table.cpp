/*
 * Writes a diagram's points as CSV: a header named after the axes, then one line per grid point
 * that is not NotInGrid, with its coordinates, optional Eh, the predominant field or column value,
 * optional mineral and solubility columns, and a status word. The text is built in a buffer and
 * handed to the caller's callback in pieces that each end on a line break. saveTable routes those
 * pieces into an AtomicOutput and turns a failed open or commit into a message naming the file.
 */
#include "diagram_table.h"

#include "output_file.h"
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace phpegen::results {

namespace {

// Marks "no stable mineral"; as the largest size_t it never equals a mineral index m in the loop
// below.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// to_chars without a format writes the shortest text that reads back to the same double; 32 bytes
// hold any such text.
void appendNumber(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

} // namespace

// Only fields holding a comma, quote or line break are quoted, e.g. a,b becomes "a,b" and say "x"
// becomes "say ""x""".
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

void writeTable(const Diagram& d, bool eh, const std::function<void(std::string_view)>& out) {
    using Map = DiagramRequest::Map;
    const bool minerals = !d.mineralKeys.empty();
    // Eh belongs to a pe axis; the columns are named after the axes ("pH,temp", "log:Fe,pe").
    eh = eh && d.axes.y.quantity == Quantity::Pe;
    std::string line = d.axes.isDefault() ? std::string("pH,pe")
                                          : axisNameText(d.axes.x) + "," + axisNameText(d.axes.y);
    if (eh)
        line += ",Eh_V";
    line += ',';
    switch (d.map) {
    case Map::Predominance:
        line += "predominant";
        break;
    case Map::Column:
        appendCsv(line, d.valueKey);
        break;
    }
    if (minerals)
        line += ",minerals";
    const bool solubility = !d.logSolubility.empty();
    if (solubility)
        line += ",log_solubility";
    line += ",status\n";
    // The header stays in the buffer, so it reaches `out` together with the first rows.
    std::string chunk = std::move(line);
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const auto q = static_cast<std::size_t>(d.index(i, j));
            const Diagram::Status status = d.statusAt(i, j);
            if (status == Diagram::Status::NotInGrid)
                continue;
            // A row, or a field inferred from the cell around the point.
            const bool row = d.present[q] != 0 || status == Diagram::Status::Inferred;
            const double pe = d.peAt(j);
            appendNumber(chunk, d.pHAt(i));
            chunk += ',';
            appendNumber(chunk, pe);
            if (eh) {
                const double volts = d.ehAt(q, pe);
                char buf[32];
                // Maps -0.0 to 0.0 so that "-0" is never written; six significant digits.
                const auto r = std::to_chars(buf, buf + sizeof buf, volts == 0 ? 0.0 : volts,
                                             std::chars_format::general, 6);
                chunk += ',';
                chunk.append(buf, r.ptr);
            }
            chunk += ',';
            switch (d.map) {
            case Map::Predominance:
                // A negative field is blank and leaves the cell empty.
                if (row && d.field[q] >= 0)
                    appendCsv(chunk, labelOf(d.fieldKeys[static_cast<std::size_t>(d.field[q])]));
                break;
            case Map::Column:
                if (!std::isnan(d.value[q]))
                    appendNumber(chunk, d.value[q]);
                break;
            }
            if (minerals) {
                chunk += ',';
                // The saturated minerals, the stable one first.
                std::string names;
                // With no stable mineral the list holds only the other saturated ones, joined by
                // single spaces.
                const auto stable =
                    d.mineral[q] >= 0 ? static_cast<std::size_t>(d.mineral[q]) : kNone;
                if (stable != kNone)
                    names = labelOf(d.mineralKeys[stable]);
                for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
                    if (m != stable && d.saturatedAt(q, m))
                        names += (names.empty() ? "" : " ") + labelOf(d.mineralKeys[m]);
                }
                appendCsv(chunk, names);
            }
            if (solubility) {
                chunk += ',';
                // Computed from saturation indices of four decimals: six digits are all it has.
                if (row && std::isfinite(d.logSolubility[q])) {
                    char buf[32];
                    const auto r = std::to_chars(buf, buf + sizeof buf, d.logSolubility[q],
                                                 std::chars_format::general, 6);
                    chunk.append(buf, r.ptr);
                }
            }
            // NotInGrid points were skipped above, so that case adds nothing.
            switch (status) {
            case Diagram::Status::Computed:
                chunk += ",computed\n";
                break;
            case Diagram::Status::Inferred:
                chunk += ",inferred\n";
                break;
            case Diagram::Status::DidNotConverge:
                chunk += ",did not converge\n";
                break;
            case Diagram::Status::NotComputed:
                chunk += ",not computed\n";
                break;
            case Diagram::Status::NotInGrid:
                break;
            }
            // Flushing at 65536 bytes bounds the buffer; the check follows a line's newline, so
            // every piece ends on a whole line.
            if (chunk.size() >= (1u << 16)) {
                out(chunk);
                chunk.clear();
            }
        }
    }
    // The rest, or the header alone when no point is written.
    if (!chunk.empty())
        out(chunk);
}

// A failed open and a failed commit both reach the same message, built from output.error().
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
