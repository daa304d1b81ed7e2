/*
 * Reads sample points from CSV text and adds them to a diagram's table. readSamples loads a file
 * whole and hands its text to readSamplesText, which finds the heading line and turns each later
 * line into a Sample or a note on why it was skipped. placeSample puts a sample on the nearest
 * grid point and checks it against water's lines. writeSampleRows uses placeSample to write one
 * CSV row per sample, and saveTable writes the diagram's table and then those rows to one output.
 */
#include "samples.h"

#include "diagram_table.h"
#include "file_open.h"
#include "number_text.h"
#include "output_file.h"
#include "phreeqc_input.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace phpegen::results {

namespace {

// The fields of a CSV line; a field in double quotes may hold commas, "" a quote.
std::vector<std::string> csvFields(std::string_view line) {
    // Starts with one empty field, so an empty line gives one field and each comma opens the next;
    // a quote opens quoting anywhere in a field, and a,"b,c","""" gives a, then b,c, then a lone
    // quote. Trimming comes after unquoting, so spaces at the edges inside quotes are lost too.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (quoted) {
            if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
                out.back() += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    for (std::string& f : out)
        f = std::string(trim(f, " \t\r"));
    return out;
}

} // namespace

SamplesRead readSamples(const std::string& path, double voltsPerPe) {
    std::ifstream in = openInput(path);
    if (!in) {
        SamplesRead out;
        out.error = "Cannot read the samples file \"" + path +
                    "\": choose a CSV file with the columns name,pH,pe or name,pH,Eh_V.";
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return readSamplesText(text.str(), path, voltsPerPe);
}

SamplesRead readSamplesText(std::string_view text, const std::string& path, double voltsPerPe) {
    SamplesRead out;
    const std::string file = "\"" + path + "\"";
    std::size_t name = std::string::npos, pH = name, pe = name, eh = name;
    std::size_t columns = 0;
    bool heading = false;
    int lineNumber = 0;
    std::size_t at = 0;
    // Running while at equals the size lets a last line without a newline be read; after a final
    // newline that pass sees an empty line and skips it.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line(trim(text.substr(at, end - at), " \t\r"));
        at = end + 1;
        // Blank lines are counted too, so line numbers in messages match the file's lines.
        ++lineNumber;
        if (line.empty())
            continue;
        const std::vector<std::string> fields = csvFields(line);
        // The first non-empty line must be the heading; names match in any case, a repeated name
        // keeps its last column, and with both pe and Eh_V present pe is used.
        if (!heading) {
            for (std::size_t k = 0; k < fields.size(); ++k) {
                const std::string f = lowerCase(fields[k]);
                if (f == "name")
                    name = k;
                else if (f == "ph")
                    pH = k;
                else if (f == "pe")
                    pe = k;
                else if (f == "eh_v")
                    eh = k;
            }
            if (name == std::string::npos || pH == std::string::npos ||
                (pe == std::string::npos && eh == std::string::npos)) {
                out.error = "The samples file " + file +
                            " has no line of names with name, pH and "
                            "pe (or Eh_V) first (line " +
                            std::to_string(lineNumber) +
                            "): write the columns as name,pH,pe or name,pH,Eh_V.";
                return out;
            }
            columns = fields.size();
            heading = true;
            continue;
        }
        const std::string where = path + " line " + std::to_string(lineNumber) + ": ";
        // Rows with fewer fields than the heading are skipped; longer rows are read and their
        // extra fields ignored.
        if (fields.size() < columns) {
            out.skipped.push_back(where + "has " + std::to_string(fields.size()) + " fields of " +
                                  std::to_string(columns) + "; skipped.");
            continue;
        }
        Sample s;
        s.name = fields[name];
        s.line = lineNumber;
        const auto p = parseNumber(fields[pH]);
        const auto e = pe != std::string::npos ? parseNumber(fields[pe]) : std::nullopt;
        const auto v = eh != std::string::npos ? parseNumber(fields[eh]) : std::nullopt;
        // Each row reports only its first fault, in this order: no name, then a pH that is no
        // number or lies outside -2 to 16, then a pe or Eh_V that is no number.
        if (s.name.empty()) {
            out.skipped.push_back(where + "has no name; skipped.");
        } else if (!p || *p < -2 || *p > 16) {
            out.skipped.push_back(where + "pH \"" + fields[pH] +
                                  "\" is no pH between -2 and 16; skipped.");
        } else if (pe != std::string::npos ? !e : !v) {
            const std::string given = pe != std::string::npos ? fields[pe] : fields[eh];
            out.skipped.push_back(where + (pe != std::string::npos ? "pe" : "Eh_V") + " \"" +
                                  given + "\" is no number; skipped.");
        } else {
            s.pH = *p;
            // Eh becomes pe by dividing by voltsPerPe: 0.2 V at 0.05916 V per pe gives pe ≈ 3.38.
            s.pe = pe != std::string::npos ? *e : *v / voltsPerPe;
            out.samples.push_back(std::move(s));
        }
    }
    // A heading without a single good row is an error too, and the skipped notes are kept with it.
    if (!heading)
        out.error = "The samples file " + file +
                    " is empty: write the columns as name,pH,pe or name,pH,Eh_V, then a sample a "
                    "line.";
    else if (out.samples.empty())
        out.error = "The samples file " + file + " has no good line of samples; nothing is drawn.";
    return out;
}

SamplePlace placeSample(const Diagram& d, const Sample& s) {
    SamplePlace place;
    // insideWater stays empty when the diagram has no water lines, and is set even for a sample
    // that lies off the grid.
    if (d.water)
        place.insideWater = inBand(d.water->band(), s.pH, s.pe);
    auto index = [](const DiagramAxis& a, double v) -> std::int64_t {
        // A step of zero or less takes the offset from the first point as the index. With first 2,
        // step 0.1 and 101 points, pH 7.04 gives r = 50.4 and point 50; 12.04 gives the last point
        // and 12.06 gives index 101, off the diagram.
        const double r = a.step > 0 ? (v - a.first) / a.step : v - a.first;
        const std::int64_t k = std::llround(r);
        return std::abs(r - static_cast<double>(k)) <= 0.5 + 1e-9 && k >= 0 && k < a.count ? k : -1;
    };
    const std::int64_t i = index(d.pH, s.pH), j = index(d.pe, s.pe);
    if (i < 0 || j < 0)
        return place;
    place.onDiagram = true;
    place.point = static_cast<std::size_t>(d.index(i, j));
    return place;
}

void writeSampleRows(const Diagram& d, bool eh, const std::vector<Sample>& samples,
                     const std::function<void(std::string_view)>& out) {
    // All rows are gathered in one string and handed to out once, and not at all when there are no
    // samples.
    std::string chunk;
    for (const Sample& s : samples) {
        const SamplePlace place = placeSample(d, s);
        // pe from Eh to 6 digits, as the table gives Eh.
        chunk += plainNumber(s.pH) + "," + significantNumber(s.pe, 6);
        if (eh) {
            // On the grid, Eh comes from d.ehAt at the sample's point; off it, from ehPerPe at the
            // diagram's axis temperature.
            const double volts =
                place.onDiagram ? d.ehAt(place.point, s.pe) : ehPerPe(d.axisTemperature) * s.pe;
            chunk += "," + significantNumber(volts, 6);
        }
        chunk += ',';
        if (place.onDiagram) {
            switch (d.map) {
            case DiagramRequest::Map::Predominance:
                if (d.field[place.point] >= 0)
                    appendCsv(chunk,
                              labelOf(d.fieldKeys[static_cast<std::size_t>(d.field[place.point])]));
                break;
            case DiagramRequest::Map::Column:
                if (!std::isnan(d.value[place.point]))
                    chunk += plainNumber(d.value[place.point]);
                break;
            }
        }
        // The optional columns depend only on eh and d, never on the sample, so every row has the
        // same number of fields; a field is left empty when the sample is off the diagram, its
        // point is blank or its value is NaN or not finite.
        if (!d.mineralKeys.empty()) {
            chunk += ',';
            if (place.onDiagram && d.mineral[place.point] >= 0)
                appendCsv(chunk,
                          labelOf(d.mineralKeys[static_cast<std::size_t>(d.mineral[place.point])]));
        }
        // The solubility where the table has its column, in the table's six digits.
        if (!d.logSolubility.empty()) {
            chunk += ',';
            if (place.onDiagram && std::isfinite(d.logSolubility[place.point]))
                chunk += significantNumber(d.logSolubility[place.point], 6);
        }
        chunk += ',';
        std::string status = "sample " + s.name;
        // Off the diagram outranks water's lines, and with no water lines the status is only
        // "sample" and the name.
        if (!place.onDiagram)
            status += ", off the diagram";
        else if (place.insideWater)
            status += *place.insideWater ? ", inside water's lines" : ", outside water's lines";
        appendCsv(chunk, status);
        chunk += '\n';
    }
    if (!chunk.empty())
        out(chunk);
}

bool saveTable(const Diagram& d, bool eh, const std::vector<Sample>& samples,
               const std::string& path, std::string& error) {
    // The table's rows are appended before the samples' rows; if open or commit fails, the message
    // comes from output.error().
    AtomicOutput output(path);
    if (output.open()) {
        const auto append = [&](std::string_view piece) { output.append(piece); };
        writeTable(d, eh, append);
        writeSampleRows(d, eh, samples, append);
        if (output.commit())
            return true;
    }
    error = "Cannot write the table " + quotePath(path) + ": " + output.error().message() + ".";
    return false;
}

} // namespace phpegen::results
