// PHREEQC's input text as PHREEQC reads it: logical lines, keywords, options. Shared by the
// database reader and the template's SOLUTION block.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen {

struct LogicalLine {
    std::string text; // without its comment, blanks at either end removed
    int line = 0;     // the physical line it starts on, from 1
};

// Splits text into PHREEQC's logical lines: '#' starts a comment that runs to the end of the
// physical line, ';' (outside a comment) ends a logical line, and a '\' followed by nothing but
// blanks up to the end of the line joins the next physical line to this one. CR LF and LF both end
// lines. Empty logical lines are left out.
std::vector<LogicalLine> logicalLines(std::string_view text);

// The blank-separated words of a logical line.
std::vector<std::string_view> words(std::string_view line);

std::string lowerCase(std::string_view s);

// Whether a word (any letter case) is a keyword PHREEQC knows, which starts a data block.
bool isPhreeqcKeyword(std::string_view word);

// An option word of a data block matched as PHREEQC matches it: "-name" matches the first option
// in the list that begins with name (any letter case; "-a" and "-analytic" both name
// "analytical_expression" where that comes first); a word without the dash matches an option only
// when it is the option's whole name. Returns the index in the list, or -1 for none; a word that
// is not an option at all (a phase's name, an element) is -1 as well.
int matchOption(std::string_view word, std::initializer_list<std::string_view> options);

// Whether a word is written as an option: '-' followed by a letter.
bool isOptionWord(std::string_view word);

} // namespace phpegen
