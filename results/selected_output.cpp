/*
 * Turns a selected output file into a stream of events. next() pulls one line through nextLine,
 * which hands out views into a growing buffer, and split cuts that line at tabs into fields_.
 * next() then calls it a row, a new heading or an error. The line, fields() and the names they
 * view stay valid only until the next call to next(), since the buffer is moved and refilled
 * beneath them. fail keeps the first failure, and every later next() returns Error.
 */
#include "selected_output.h"

#include "file_open.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace phpegen::results {

namespace {

// The starting buffer size, 1 MiB; nextLine doubles it while one line does not fit.
constexpr std::size_t kBlock = 1u << 20;

} // namespace

std::optional<std::size_t> Heading::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return i;
    }
    return std::nullopt;
}

FieldNumber readField(std::string_view field) {
    field = trim(field, kLineBlanks);
    if (field.empty())
        return {FieldNumber::Kind::Empty, 0.0};
    const char* first = field.data();
    const char* last = first + field.size();
    // std::from_chars takes no leading '+', so one is skipped. A lone '+' or "+-" stays and fails
    // as text: "+1.5" reads 1.5, "+-1" is Text.
    if (*first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    // A decimal number, or "nan" or "inf" in any case.
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Anything after the number makes the field text, e.g. "12 mg".
    if (end != last || first == last)
        return {FieldNumber::Kind::Text, 0.0};
    // On result_out_of_range the value is left untouched but end still passes the whole pattern,
    // so the sign and exponent decide: "1e-400" gives 0, "-1e-400" gives -0.0, "1e400" gives NaN.
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double is 0; too large is no value a file of results can mean.
        const char* e = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
        if (e != last && e + 1 != last && e[1] == '-')
            return {FieldNumber::Kind::Number, *field.data() == '-' ? -0.0 : 0.0};
        return {FieldNumber::Kind::Number, std::numeric_limits<double>::quiet_NaN()};
    }
    if (ec != std::errc())
        return {FieldNumber::Kind::Text, 0.0};
    return {FieldNumber::Kind::Number, value};
}

SelectedOutputReader::SelectedOutputReader(const std::string& path) : path_(path) {
    // errno is cleared so that an open that sets none is reported as ENOENT rather than a stale
    // code.
    errno = 0;
    file_.reset(openFile(path, "rb"));
    if (!file_) {
        const int err = errno;
        fail("Cannot read the selected output file " + quotePath(path) + ": " +
             std::generic_category().message(err != 0 ? err : ENOENT) + ".");
        return;
    }
    if (std::fseek(file_.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file_.get());
        if (size > 0)
            size_ = static_cast<std::uint64_t>(size);
        std::rewind(file_.get());
    }
    buffer_.resize(kBlock);
}

// The whole text becomes the buffer and eof_ is set, so nextLine never grows the buffer or touches
// file_, which stays null.
SelectedOutputReader SelectedOutputReader::fromText(std::string text) {
    SelectedOutputReader reader;
    reader.size_ = text.size();
    reader.buffer_.assign(text.begin(), text.end());
    reader.end_ = reader.buffer_.size();
    reader.eof_ = true;
    return reader;
}

SelectedOutputReader::~SelectedOutputReader() = default;
SelectedOutputReader::SelectedOutputReader(SelectedOutputReader&&) noexcept = default;
SelectedOutputReader& SelectedOutputReader::operator=(SelectedOutputReader&&) noexcept = default;

// Only the first message is kept, so the reported line is the one that first went wrong; returning
// Error lets callers write return fail(...).
SelectedOutputReader::Event SelectedOutputReader::fail(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_ = std::move(message);
    }
    return Event::Error;
}

// The next line without its line end in `line`; false at the end of the file. `ended` tells
// whether a line end followed it (the last line of a file may have none).
bool SelectedOutputReader::nextLine(std::string_view& line, bool& ended) {
    // Each pass either returns a line cut at the first '\n' in buffer_[begin_, end_) or reads
    // more; consumed_ counts the '\n' too.
    for (;;) {
        const char* data = buffer_.data();
        const auto* nl =
            begin_ < end_
                ? static_cast<const char*>(std::memchr(data + begin_, '\n', end_ - begin_))
                : nullptr;
        if (nl) {
            const std::size_t length = static_cast<std::size_t>(nl - (data + begin_));
            line = std::string_view(data + begin_, length);
            begin_ += length + 1;
            consumed_ += length + 1;
            ended = true;
            return true;
        }
        if (eof_) {
            if (begin_ == end_)
                return false;
            line = std::string_view(data + begin_, end_ - begin_);
            consumed_ += end_ - begin_;
            begin_ = end_;
            ended = false;
            return true;
        }
        // Keep the part of a line read so far, then fill the buffer behind it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // Only a full buffer grows, by doubling; once it is larger than kMaxLine and still holds
        // no line end, reading stops. line_ + 1 names the line being read, as line_ counts
        // finished lines.
        if (end_ == buffer_.size()) {
            if (buffer_.size() > kMaxLine) {
                fail("Line " + std::to_string(line_ + 1) + " of " + quotePath(path_) +
                     " is longer than 16 MiB: this is not a selected output file.");
                return false;
            }
            buffer_.resize(buffer_.size() * 2);
        }
        const std::size_t got =
            std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
        end_ += got;
        // A read of 0 bytes is either an error, reported after the last line read whole, or the
        // end of the file; the next pass then hands out any unfinished last line.
        if (got == 0) {
            if (std::ferror(file_.get())) {
                const int err = errno;
                fail("Cannot read the selected output file " + quotePath(path_) + " after line " +
                     std::to_string(line_) + ": " +
                     std::generic_category().message(err != 0 ? err : EIO) + ".");
                return false;
            }
            eof_ = true;
        }
    }
}

void SelectedOutputReader::split(std::string_view line) {
    // Fields are cut at every tab and trimmed: " 1.5\t  2\t" gives "1.5" and "2" with rowComplete_
    // true, while "1.5\t2" gives the same fields with rowComplete_ false. A line with no tab is
    // one field, never complete.
    fields_.clear();
    std::size_t start = 0;
    for (;;) {
        const auto* tab =
            static_cast<const char*>(std::memchr(line.data() + start, '\t', line.size() - start));
        if (!tab) {
            const std::string_view last = trim(line.substr(start), kLineBlanks);
            rowComplete_ = last.empty() && start > 0;
            if (!rowComplete_)
                fields_.push_back(last);
            return;
        }
        const std::size_t stop = static_cast<std::size_t>(tab - line.data());
        fields_.push_back(trim(line.substr(start, stop - start), kLineBlanks));
        start = stop + 1;
    }
}

SelectedOutputReader::Event SelectedOutputReader::next() {
    if (failed_)
        return Event::Error;
    std::string_view line;
    bool ended = false;
    for (;;) {
        if (!nextLine(line, ended)) {
            if (failed_)
                return Event::Error;
            if (!headingSeen_)
                return fail("The file " + quotePath(path_) +
                            " is empty: a selected output file starts with a line naming its "
                            "columns.");
            return Event::End;
        }
        // line_ counts blank lines too, so messages name lines as they stand in the file; a
        // trailing '\r' is dropped so CRLF files read alike.
        ++line_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (trim(line, kLineBlanks).empty())
            continue; // blank lines carry nothing
        split(line);
        // PHREEQC ends every line: a last line without its end that holds fewer fields than the
        // heading was cut, also where the cut fell just after a tab.
        if (!ended && headingSeen_ && fields_.size() < heading_.names.size())
            return fail("Line " + std::to_string(line_) + " of " + quotePath(path_) +
                        " ends after " + std::to_string(fields_.size()) + " of its " +
                        std::to_string(heading_.names.size()) +
                        " fields, without a line end: the file is cut short. Run PHREEQC "
                        "again to write it whole.");

        // A line with a number in it is a row; a line of names only is a heading.
        bool number = false;
        // One numeric field, nan and inf included, makes the line a row. A line of only text or
        // empty fields, even after rows, is taken as a heading. Row lengths are not matched to the
        // heading, except for the cut last line.
        for (const std::string_view f : fields_) {
            if (readField(f).kind == FieldNumber::Kind::Number) {
                number = true;
                break;
            }
        }
        if (number) {
            if (!headingSeen_)
                return fail("Line 1 of " + quotePath(path_) +
                            " holds numbers where a selected output file names its columns: "
                            "this is not a selected output file.");
            return Event::Row;
        }

        // A heading must hold a tab; PHREEQC ends each field with one, so even a one-column
        // heading has it.
        if (line.find('\t') == std::string_view::npos)
            return fail("Line " + std::to_string(line_) + " of " + quotePath(path_) + " (" +
                        quote(line) +
                        ") is neither a row of numbers nor a line of column names separated by "
                        "tabs: this is not a selected output file.");
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f)
                return fail("Line " + std::to_string(line_) + " of " + quotePath(path_) +
                            " holds control characters (" + quote(std::string_view(&c, 1)) +
                            "): this is not a selected output file.");
        }
        Heading heading;
        heading.line = line_;
        heading.names.assign(fields_.begin(), fields_.end());
        // Headings compare by names only. A repeat yields no Heading event, and its rows stay
        // under heading_, which keeps the first one's line.
        if (headingSeen_ && heading == heading_)
            continue; // the same heading again: files joined one after the other
        // Names are counted as they come: Fe(2), pH, Fe(2) give the keys Fe(2), pH, Fe(2)#2. The
        // map's views point into heading.names, which is not resized while they are used.
        std::unordered_map<std::string_view, int> seen;
        for (const std::string& name : heading.names) {
            const int n = ++seen[name];
            heading.keys.push_back(n == 1 ? name : name + "#" + std::to_string(n));
        }
        heading_ = std::move(heading);
        headingSeen_ = true;
        return Event::Heading;
    }
}

} // namespace phpegen::results
