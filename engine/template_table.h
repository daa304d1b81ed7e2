// The template: read into a table of records (one record per line), and the marker records in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace phpegen {

// 500 slots, positions 1 to 500. A run overwrites slots 1 to recordCount; the slots above keep
// whatever an earlier run left there and are never read by this run.
class TemplateTable {
  public:
    static constexpr int kCapacity = 500;

    std::string& operator[](int position) { return slots_[static_cast<std::size_t>(position - 1)]; }
    const std::string& operator[](int position) const {
        return slots_[static_cast<std::size_t>(position - 1)];
    }

  private:
    std::array<std::string, kCapacity> slots_{};
};

// Position of the last record before SELECTED_OUTPUT; kept by the window between runs.
using HeadEnd = std::int16_t;

inline constexpr int kNoLine = 0; // "none": equal to no position

// The lines a head copy replaces are the head's: the last pH, pe and SOLUTION records before the
// SELECTED_OUTPUT record (all records when there is none). The tail's own such lines are left as
// they are; the first of each is kept, to tell the user where a line missing from the head is.
struct TemplateMarkers {
    int phLine = kNoLine;
    int peLine = kNoLine;
    int solutionLine = kNoLine;
    int selectedOutputLine = kNoLine; // the SELECTED_OUTPUT record this run's scan found
    int tailPHLine = kNoLine;
    int tailPeLine = kNoLine;
    int tailSolutionLine = kNoLine;
};

// A template is read up to this many bytes and refused beyond: far more than 500 lines of any
// real PHREEQC input, and little enough that memory stays flat whatever the file is.
inline constexpr std::size_t kMaxTemplateBytes = 4'000'000;

enum class ReadStatus { Ok, CannotOpen, TooLong, TooLarge, NotText, Cancelled };

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    int recordCount = 0;
    std::string reason; // the system's words when the file cannot be opened or read
};

// Asked when a call waiting for the file (opening a FIFO without a writer, reading a slow device)
// is interrupted: true ends the read as Cancelled, false waits on.
using CancelFn = std::function<bool()>;

// Splits bytes into records: a line ends with CR LF, LF or a lone CR, and a last line without an
// end is a record too. Blanks and tabs in front of a record are removed; every other byte is kept.
// Stores at most TemplateTable::kCapacity records; returns TooLong when there are more.
ReadResult readRecords(std::string_view bytes, TemplateTable& table);

// Reads the whole file at path into the table, slots 1 upward. A file with a NUL byte is NotText
// and one of more than kMaxTemplateBytes is TooLarge, both found before its lines are counted;
// neither is read further than that.
ReadResult readTemplate(const std::string& path, TemplateTable& table,
                        const CancelFn& cancelled = {});

// Whether a record begins with the keyword (any letter case) and the word ends there.
bool isMarker(std::string_view record, std::string_view keyword);

// Finds the last SELECTED_OUTPUT record among positions 1 to recordCount, the last pH, pe and
// SOLUTION records before it, and the first of each after it. headEnd becomes the SELECTED_OUTPUT
// position minus 1 when one is found, and is left alone otherwise.
TemplateMarkers scanMarkers(const TemplateTable& table, int recordCount, HeadEnd& headEnd);

// Why a template with a SELECTED_OUTPUT record cannot make head copies: the SOLUTION, pH or pe
// lines missing from its head, each with where the template has it instead (in the tail) if it
// does. Empty when the head holds all three. The text follows the template's name in a message.
// A grid whose axes do not set pH or pe (needPH, needPe false) needs no such line.
std::string missingHeadLines(const TemplateMarkers& markers, bool needPH = true,
                             bool needPe = true);

} // namespace phpegen
