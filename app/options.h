// The command line's options as one table: the parser takes its options from it, --help and
// --help-all print it, the man page is written from it, and a mistyped option or word is matched
// against it. Standard C++ only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen {

// The groups the options are listed in, in this order.
enum class OptionGroup { Grid, Phreeqc, Cluster, Diagram, Program };

struct OptionSpec {
    std::string name;       // without the dashes: "ph-min"
    std::string shortNames; // one letter each, given as -h; mostly none
    std::string value;      // the value's placeholder ("X"); empty for an option without a value
    OptionGroup group = OptionGroup::Grid;
    std::string summary; // one or two sentences, for --help
    std::string details; // the rest, for --help-all and the man page; may be empty
    // The value the parser takes when the option is not given; empty: none.
    std::string defaultValue;
    // The only values the option takes, where it takes a fixed few: typos are matched to them.
    std::vector<std::string> words;
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& optionTable();
// The option of that name (without dashes), or null.
const OptionSpec* findOption(std::string_view name);
std::string_view groupTitle(OptionGroup group);

// --help: the usage, and every option with its summary. --help-all (all): every option in full,
// the environment and the exit statuses.
std::string helpText(bool all);
// The man page phpegen(1) in roff, with the same texts as --help-all.
std::string manPage(std::string_view version);

// The candidates a mistyped word most likely meant, case ignored: those nearest by edit distance
// when that is small for the word's length, else those the word begins when at most three do.
// Empty when none is near.
std::vector<std::string> nearestWords(std::string_view typed,
                                      const std::vector<std::string>& candidates);
// "Did you mean water?" for the nearest of the candidates, each written after prefix ("--");
// empty when none is near.
std::string didYouMean(std::string_view typed, const std::vector<std::string>& candidates,
                       std::string_view prefix = {});

// The first of the arguments (the program's name first, as argv) that looks like an option and
// names none of the table, as typed: "--ph-mn" or "-ph-min". An option's value and everything
// after "--" are not looked at.
std::optional<std::string> firstUnknownOption(const std::vector<std::string>& arguments);
// "Unknown option '--ph-mn'. Did you mean --ph-min?"
std::string unknownOptionMessage(std::string_view typed);

} // namespace phpegen
