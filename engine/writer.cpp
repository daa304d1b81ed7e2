#include "writer.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>

namespace phpegen {

HeadPattern::HeadPattern(const TemplateTable& table, const TemplateMarkers& markers,
                         HeadEnd headEnd) {
    std::string text;
    for (int p = 1; p <= headEnd; ++p) {
        Slot slot = Slot::None;
        if (p == markers.phLine) {
            text += "pH  ";
            slot = Slot::PH;
        } else if (p == markers.peLine) {
            text += "pe  ";
            slot = Slot::Pe;
        } else if (p == markers.solutionLine) {
            text += "SOLUTION ";
            slot = Slot::Solution;
        } else {
            text += table[p];
        }
        if (slot != Slot::None) {
            pieces_.push_back({std::move(text), slot});
            text.clear();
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

    explicit PHColumn(const Axis& axis) : axis_(axis) {
        if (axis.count() > kCached)
            return;
        offsets_.reserve(static_cast<std::size_t>(axis.count()) + 1);
        offsets_.push_back(0);
        char buf[kMaxNumberText];
        for (std::int64_t i = 0; i < axis.count(); ++i) {
            text_.append(buf, printNumberTo(buf, axis.value(i)));
            offsets_.push_back(static_cast<std::uint32_t>(text_.size()));
        }
    }

    std::string_view text(std::int64_t i, char* scratch) const {
        if (offsets_.empty())
            return {scratch, printNumberTo(scratch, axis_.value(i))};
        const auto k = static_cast<std::size_t>(i);
        return std::string_view(text_).substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
    }

  private:
    const Axis& axis_;
    std::string text_;
    std::vector<std::uint32_t> offsets_;
};

constexpr std::int64_t kProgressEvery = 1 << 16;

} // namespace

WriteStatus writeGrid(const Grid& grid, const HeadPattern& head, AtomicOutput& out,
                      const ProgressFn& progress) {
    const PHColumn pHText(grid.pH);
    const std::int64_t perRow = grid.pH.count();
    const std::int64_t total = grid.points();
    const auto& pieces = head.pieces();
    char peBuf[kMaxNumberText];
    char pHBuf[kMaxNumberText];
    WriteStatus status = WriteStatus::Done;

    sweepRows(grid, [&](const RowSpan& span) {
        const std::string_view peText(peBuf, printNumberTo(peBuf, span.pe));
        const std::int64_t rowStart = span.row * perRow;
        std::int64_t nextReport = span.first + kProgressEvery;
        for (std::int64_t i = span.first; i <= span.last; ++i) {
            const std::int64_t solution = rowStart + i + 1;
            for (const auto& piece : pieces) {
                out.append(piece.text);
                switch (piece.slot) {
                case HeadPattern::Slot::None:
                    break;
                case HeadPattern::Slot::Solution: {
                    char* dst = out.reserve(kMaxNumberText);
                    out.advance(printNumberTo(dst, solution));
                    break;
                }
                case HeadPattern::Slot::PH:
                    out.append(pHText.text(i, pHBuf));
                    break;
                case HeadPattern::Slot::Pe:
                    out.append(peText);
                    break;
                }
            }
            if (i == nextReport) {
                nextReport += kProgressEvery;
                if (out.failed()) {
                    status = WriteStatus::Failed;
                    return false;
                }
                if (progress && !progress(rowStart + i, total)) {
                    status = WriteStatus::Cancelled;
                    return false;
                }
            }
        }
        if (out.failed()) {
            status = WriteStatus::Failed;
            return false;
        }
        if (progress && !progress(rowStart + perRow, total)) {
            status = WriteStatus::Cancelled;
            return false;
        }
        return true;
    });
    return status;
}

void writeTail(const TemplateTable& table, HeadEnd headEnd, int recordCount, AtomicOutput& out) {
    for (int p = headEnd + 1; p <= recordCount; ++p) {
        out.append(table[p]);
        out.append(kLineEnd);
    }
}

} // namespace phpegen
