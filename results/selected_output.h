// Reading PHREEQC's selected output files (.sel), a line at a time.
//
// A heading line names the columns, then every row holds one calculated solution. Fields are
// separated by tabs and right-aligned with blanks; PHREEQC puts a tab after the last field too.
// Names may hold blanks or be longer than their field, and a name may stand twice (a total and a
// USER_PUNCH heading both called "Fe(2)"): the second is known as "Fe(2)#2", the third as
// "Fe(2)#3". A file may hold several heading lines (selected output files joined one after the
// other, or a SELECTED_OUTPUT block read again): each starts a section of rows with its own
// columns.
#pragma once

#include "text.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen::results {

// PHREEQC's mark for a log activity or saturation index it did not compute.
inline constexpr double kMissingValue = -999.999;

struct Heading {
    std::int64_t line = 0;          // where it stands in the file, from 1
    std::vector<std::string> names; // as written, without the blanks around them
    std::vector<std::string> keys;  // unique: the name, or name#2, name#3 for repeats

    // The index of the column with this key; a plain name means its first column.
    std::optional<std::size_t> find(std::string_view key) const;
    bool operator==(const Heading& other) const { return names == other.names; }
};

// A field's number: locale-free, exact, with blanks around it allowed. "nan" and "inf" (which a
// failed calculation can print) are numbers here, not text.
struct FieldNumber {
    enum class Kind { Number, Empty, Text };
    Kind kind = Kind::Text;
    double value = 0.0;
};
FieldNumber readField(std::string_view field);

// Reads a selected output file line by line, with a buffer of fixed size: memory does not grow
// with the file.
class SelectedOutputReader {
  public:
    enum class Event {
        Heading, // a heading line that differs from the one before: heading() is the new one
        Row,     // a row: fields() are its fields
        End,     // the file ends
        Error    // error() says what is wrong, naming the line; reading stops
    };

    // Opens the file; error() tells why when it cannot be opened or is no selected output.
    explicit SelectedOutputReader(const std::string& path);
    // Reads from text in memory (tests, fuzzing).
    static SelectedOutputReader fromText(std::string text);
    ~SelectedOutputReader();
    SelectedOutputReader(SelectedOutputReader&&) noexcept;
    SelectedOutputReader& operator=(SelectedOutputReader&&) noexcept;

    Event next();

    // The heading that the current rows are under.
    const Heading& heading() const { return heading_; }
    // The fields of the current row, without the blanks around them. A row as PHREEQC writes it
    // ends with a tab; the empty field after it is not counted.
    const std::vector<std::string_view>& fields() const { return fields_; }
    // Whether the current row ended as PHREEQC ends rows (a tab, then the end of the line).
    bool rowComplete() const { return rowComplete_; }
    // The number of the line just read, from 1.
    std::int64_t line() const { return line_; }
    const std::string& error() const { return error_; }
    // Bytes read so far, and the file's size where it is known (0 otherwise): for progress.
    std::uint64_t bytesRead() const { return consumed_; }
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads at most this many bytes in one line.
    static constexpr std::size_t kMaxLine = 16u << 20;

  private:
    SelectedOutputReader() = default;
    bool nextLine(std::string_view& line, bool& ended);
    Event fail(std::string message);
    void split(std::string_view line);

    std::string path_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
    std::vector<char> buffer_;
    std::size_t begin_ = 0; // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    bool eof_ = false;
    std::uint64_t consumed_ = 0;
    std::uint64_t size_ = 0;
    std::int64_t line_ = 0;
    Heading heading_;
    bool headingSeen_ = false;
    std::vector<std::string_view> fields_;
    bool rowComplete_ = false;
    std::string error_;
    bool failed_ = false;
};

} // namespace phpegen::results
