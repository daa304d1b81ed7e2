#include "writer.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace phpegen {

HeadPattern::HeadPattern(const TemplateTable& table, const TemplateMarkers& markers,
                         HeadEnd headEnd)
    : HeadPattern(table, markers, headEnd,
                  AxisLines{{markers.phLine, "pH  ", {}}, {markers.peLine, "pe  ", {}}}) {}

HeadPattern::HeadPattern(const TemplateTable& table, const TemplateMarkers& markers,
                         HeadEnd headEnd, const AxisLines& lines) {
    std::string text;
    for (int p = 1; p <= headEnd; ++p) {
        Slot slot = Slot::None;
        const std::string* suffix = nullptr;
        if (p == lines.x.position) {
            text += lines.x.prefix;
            slot = Slot::PH;
            suffix = &lines.x.suffix;
        } else if (p == lines.y.position) {
            text += lines.y.prefix;
            slot = Slot::Pe;
            suffix = &lines.y.suffix;
        } else if (p == markers.solutionLine) {
            text += "SOLUTION ";
            slot = Slot::Solution;
        } else {
            text += table[p];
        }
        if (slot != Slot::None) {
            pieces_.push_back({std::move(text), slot});
            text.clear();
            if (suffix)
                text += *suffix;
        }
        text += kLineEnd;
    }
    text += kLineEnd; // the empty line after every copy
    pieces_.push_back({std::move(text), Slot::None});
}

namespace {

// The number forms of the pH values, made once and used in every row. A very long row is
// formatted as it goes instead, so memory stays small whatever the grid.
class PHColumn {
  public:
    static constexpr std::int64_t kCached = 1 << 16;

    PHColumn(const AxisName& name, const Axis& axis) : name_(name), axis_(axis) {
        if (axis.count() > kCached)
            return;
        offsets_.reserve(static_cast<std::size_t>(axis.count()) + 1);
        offsets_.push_back(0);
        char buf[kMaxNumberText];
        for (std::int64_t i = 0; i < axis.count(); ++i) {
            text_.append(buf, axisTextTo(buf, name, axis, i));
            offsets_.push_back(static_cast<std::uint32_t>(text_.size()));
        }
        text_.append(kMaxNumberText, '\0'); // any text can be read as a whole kMaxNumberText
    }

    // The text of value i; its first kMaxNumberText bytes may be read whatever its length.
    std::string_view text(std::int64_t i, char* scratch) const {
        if (offsets_.empty())
            return {scratch, axisTextTo(scratch, name_, axis_, i)};
        const auto k = static_cast<std::size_t>(i);
        return {text_.data() + offsets_[k], offsets_[k + 1] - offsets_[k]};
    }

  private:
    const AxisName& name_;
    const Axis& axis_;
    std::string text_;
    std::vector<std::uint32_t> offsets_;
};

// The solution number's text (" 123 "), counted up in place from one point to the next.
class SolutionText {
  public:
    void set(std::int64_t n) {
        char digits[kMaxNumberText];
        const auto len = static_cast<std::size_t>(printNumberTo(digits, n));
        begin_ = kEnd - len;
        std::memcpy(buf_ + begin_, digits, len);
    }
    // For the positive numbers of a sweep: the next number.
    void increment() {
        std::size_t pos = kEnd - 2; // the last digit
        while (buf_[pos] == '9')
            buf_[pos--] = '0';
        if (buf_[pos] == ' ') { // one digit more
            buf_[pos] = '1';
            buf_[--begin_] = ' ';
        } else {
            ++buf_[pos];
        }
    }
    // Its first kMaxNumberText bytes may be read whatever its length.
    const char* data() const { return buf_ + begin_; }
    std::size_t size() const { return kEnd - begin_; }

  private:
    static constexpr std::size_t kEnd = kMaxNumberText;
    char buf_[2 * kMaxNumberText] = {};
    std::size_t begin_ = kEnd;
};

// One row's head copy: the head's pieces with the row's pe text put in, so that only the solution
// number and the pH value are left to fill in at each point.
class RowPattern {
  public:
    struct Part {
        std::size_t begin, end; // in text
        HeadPattern::Slot slot; // None, Solution or PH
    };

    explicit RowPattern(const HeadPattern& head) : head_(head) {}

    void setPe(std::string_view peText) {
        text_.clear();
        parts_.clear();
        std::size_t begin = 0;
        for (const auto& piece : head_.pieces()) {
            text_ += piece.text;
            if (piece.slot == HeadPattern::Slot::Pe) {
                text_ += peText;
                continue;
            }
            if (piece.slot == HeadPattern::Slot::None && &piece != &head_.pieces().back())
                continue;
            parts_.push_back({begin, text_.size(), piece.slot});
            begin = text_.size();
        }
        slots_ = parts_.size() - 1;
        maxCopy_ = text_.size() + slots_ * kMaxNumberText;
    }

    const std::string& text() const { return text_; }
    const std::vector<Part>& parts() const { return parts_; }
    // Room one copy may need, with every number written as a whole kMaxNumberText.
    std::size_t maxCopy() const { return maxCopy_; }

  private:
    const HeadPattern& head_;
    std::string text_;
    std::vector<Part> parts_;
    std::size_t slots_ = 0;
    std::size_t maxCopy_ = 0;
};

constexpr std::int64_t kProgressEvery = 1 << 16;

// Copies beyond this size go through append, piece by piece.
constexpr std::size_t kDirectCopy = std::size_t{64} << 10;

} // namespace

WriteStatus writeGrid(const Grid& grid, const HeadPattern& head, AtomicOutput& out,
                      const ProgressFn& progress, const PointRange& range) {
    const PHColumn pHText(grid.axes.x, grid.pH);
    RowPattern row(head);
    SolutionText solution;
    const std::int64_t total = grid.points();
    char peBuf[kMaxNumberText];
    char pHBuf[kMaxNumberText];
    WriteStatus status = WriteStatus::Done;
    std::int64_t remaining = range.count; // points of the range still to write
    std::int64_t reported = 0;
    // Whether to go on after done points: not once the output has failed or the caller stops.
    auto keepGoing = [&](std::int64_t done) {
        reported = done;
        if (out.failed())
            status = WriteStatus::Failed;
        else if (progress && !progress(done, total))
            status = WriteStatus::Cancelled;
        return status == WriteStatus::Done;
    };

    const auto visitRow = [&](RowSpan span) {
        const std::int64_t rowStart = solutionNumber(grid, span.row, 0) - 1; // points before it
        if (span.row == range.row) // the range's first row begins at its column
            span.first = std::max(span.first, range.column);
        if (span.admitted() > remaining)
            span.last = span.first + remaining - 1;
        remaining -= span.admitted();
        if (span.admitted() > 0) {
            row.setPe(
                {peBuf, axisTextTo(peBuf, grid.axes.y, grid.pe, peIndexOfRow(grid, span.row))});
            solution.set(solutionNumber(grid, span.row, span.first));
        }
        const char* const rowText = row.text().data();
        const auto& parts = row.parts();
        const bool direct = row.maxCopy() <= kDirectCopy;
        std::int64_t nextReport = span.first + kProgressEvery;
        for (std::int64_t i = span.first; i <= span.last; ++i) {
            const std::string_view pH = pHText.text(i, pHBuf);
            if (direct) {
                // Straight into the output's buffer; a number is moved as a whole
                // kMaxNumberText, which the room asked for allows, and then counted at its length.
                char* const start = out.reserve(row.maxCopy());
                char* d = start;
                for (const auto& part : parts) {
                    std::memcpy(d, rowText + part.begin, part.end - part.begin);
                    d += part.end - part.begin;
                    if (part.slot == HeadPattern::Slot::Solution) {
                        std::memcpy(d, solution.data(), kMaxNumberText);
                        d += solution.size();
                    } else if (part.slot == HeadPattern::Slot::PH) {
                        std::memcpy(d, pH.data(), kMaxNumberText);
                        d += pH.size();
                    }
                }
                out.advance(static_cast<std::size_t>(d - start));
            } else {
                for (const auto& part : parts) {
                    out.append(rowText + part.begin, part.end - part.begin);
                    if (part.slot == HeadPattern::Slot::Solution)
                        out.append(solution.data(), solution.size());
                    else if (part.slot == HeadPattern::Slot::PH)
                        out.append(pH);
                }
            }
            solution.increment();
            if (i == nextReport) {
                nextReport += kProgressEvery;
                if (!keepGoing(rowStart + i))
                    return false;
            }
        }
        return keepGoing(solutionNumber(grid, span.row + 1, 0) - 1) && remaining > 0;
    };
    // A sweep to the grid's end has done the whole grid, also the rows above the band, which it
    // steps over.
    if (remaining > 0 && sweepRows(grid, visitRow, range.row) && reported < total)
        keepGoing(total);
    return status;
}

OutputShape outputShape(const HeadPattern& head, const TemplateTable& table, HeadEnd headEnd,
                        int recordCount) {
    OutputShape shape;
    for (const auto& piece : head.pieces()) {
        shape.copyBytes += piece.text.size();
        shape.solution = shape.solution || piece.slot == HeadPattern::Slot::Solution;
        shape.pH = shape.pH || piece.slot == HeadPattern::Slot::PH;
        shape.pe = shape.pe || piece.slot == HeadPattern::Slot::Pe;
    }
    for (int p = headEnd + 1; p <= recordCount; ++p)
        shape.tailBytes += table[p].size() + kLineEnd.size();
    return shape;
}

std::uint64_t outputBytes(const GridCounts& counts, const OutputShape& shape) {
    auto bytes = [](std::int64_t n) { return static_cast<std::uint64_t>(n); };
    return bytes(counts.admitted) * shape.copyBytes +
           (shape.solution ? bytes(counts.solutionText) : 0) +
           (shape.pH ? bytes(counts.pHText) : 0) + (shape.pe ? bytes(counts.peText) : 0) +
           shape.tailBytes;
}

void writeTail(const TemplateTable& table, HeadEnd headEnd, int recordCount, AtomicOutput& out) {
    for (int p = headEnd + 1; p <= recordCount; ++p) {
        out.append(table[p]);
        out.append(kLineEnd);
    }
}

} // namespace phpegen
