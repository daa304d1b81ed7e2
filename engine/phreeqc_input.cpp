/*
 * Breaks PHREEQC input into trimmed logical lines, each with the physical line it starts on, then
 * splits those lines into words and sorts the words into keywords and options. logicalLines runs
 * first. Callers pass each LogicalLine's text to words and test the resulting words with
 * isPhreeqcKeyword and matchOption, both of which compare in lower case. words returns views into
 * the line it is given, so that line must outlive them.
 */
#include "phreeqc_input.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace phpegen {

namespace {

// Counting '\r' as a blank is what removes the CR of a CR LF line when it is trimmed, and what
// lets a '\' followed by CR LF still count as a continuation.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// The keywords PHREEQC knows, in lower case.
constexpr std::string_view kKeywords[] = {
    "eof",
    "end",
    "solution_species",
    "solution_master_species",
    "solution",
    "phases",
    "pure_phases",
    "reaction",
    "mix",
    "use",
    "save",
    "exchange_species",
    "exchange_master_species",
    "exchange",
    "surface_species",
    "surface_master_species",
    "surface",
    "reaction_temperature",
    "inverse_modeling",
    "gas_phase",
    "transport",
    "debug",
    "selected_output",
    "select_output",
    "knobs",
    "print",
    "equilibrium_phases",
    "equilibria",
    "equilibrium",
    "pure",
    "title",
    "comment",
    "advection",
    "kinetics",
    "incremental_reactions",
    "incremental",
    "rates",
    "solution_s",
    "user_print",
    "user_punch",
    "solid_solutions",
    "solid_solution",
    "solution_spread",
    "spread_solution",
    "selected_out",
    "select_out",
    "user_graph",
    "llnl_aqueous_model_parameters",
    "llnl_aqueous_model",
    "database",
    "named_analytical_expression",
    "named_analytical_expressions",
    "named_expressions",
    "named_log_k",
    "isotopes",
    "calculate_values",
    "isotope_ratios",
    "isotope_alphas",
    "copy",
    "pitzer",
    "sit",
    "equilibrium_phase",
    "solution_raw",
    "exchange_raw",
    "surface_raw",
    "equilibrium_phases_raw",
    "kinetics_raw",
    "solid_solutions_raw",
    "gas_phase_raw",
    "reaction_raw",
    "mix_raw",
    "reaction_temperature_raw",
    "dump",
    "solution_modify",
    "equilibrium_phases_modify",
    "exchange_modify",
    "surface_modify",
    "solid_solutions_modify",
    "gas_phase_modify",
    "kinetics_modify",
    "delete",
    "run_cells",
    "reaction_modify",
    "reaction_temperature_modify",
    "solid_solution_modify",
    "reaction_pressure",
    "reaction_pressures",
    "reaction_pressure_raw",
    "reaction_pressure_modify",
    "rate_parameters_pk",
    "rate_parameters_svd",
    "rate_parameters_hermanska",
    "mean_gammas",
    "gas_binary_parameters",
    "solution_mix",
    "mix_solution",
    "exchange_mix",
};

} // namespace

std::vector<LogicalLine> logicalLines(std::string_view text) {
    std::vector<LogicalLine> lines;
    std::string current;
    // physical counts the newlines consumed so far. start is the physical line of the logical line
    // being built, and it is kept across continuations so that a joined line reports where it
    // began.
    int physical = 1;
    int start = 1;
    // A logical line that trims to nothing is dropped, so blank lines, comment-only lines and ";;"
    // add no entry.
    auto finish = [&] {
        std::string t = trimmed(current);
        if (!t.empty())
            lines.push_back({std::move(t), start});
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            // Stops on the '\n' itself; after finish, the loop's ++i steps past it, so this
            // newline is counted here and not again.
            while (i < text.size() && text[i] != '\n')
                ++i;
            finish();
            ++physical;
            start = physical;
            continue;
        }
        if (c == '\n') {
            finish();
            ++physical;
            start = physical;
            continue;
        }
        if (c == ';') {
            finish();
            start = physical;
            continue;
        }
        if (c == '\\') {
            // A continuation when only blanks follow up to the end of the line.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '\n' && isBlank(text[j]))
                ++j;
            if (j < text.size() && text[j] == '\n') {
                current += ' ';
                ++physical;
                i = j;
                continue;
            }
        }
        // A '\' with other text after it on its line, or one with no '\n' after it before the end
        // of the text, is kept as an ordinary character.
        current += c;
    }
    // Takes the last line when the text does not end in a newline.
    finish();
    return lines;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t b = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > b)
            out.push_back(line.substr(b, i - b));
    }
    return out;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isPhreeqcKeyword(std::string_view word) {
    // A linear search of the table for the exact lower-case word, plus any word that begins with
    // include$ or include_file.
    const std::string w = lowerCase(word);
    return std::find(std::begin(kKeywords), std::end(kKeywords), w) != std::end(kKeywords) ||
           w.rfind("include$", 0) == 0 || w.rfind("include_file", 0) == 0;
}

bool isOptionWord(std::string_view word) {
    // A lone '-' or a negative number such as -5 is not an option word.
    return word.size() >= 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
}

int matchOption(std::string_view word, std::initializer_list<std::string_view> options) {
    const bool dashed = isOptionWord(word);
    // Options in the list are compared exactly as given, so they must be written in lower case to
    // match.
    const std::string w = lowerCase(dashed ? word.substr(1) : word);
    int i = 0;
    for (const std::string_view option : options) {
        // A dashed word matches by prefix in list order, so with {"analytical_expression", "a_e"}
        // the word "-A" gives 0. An undashed word must equal the whole name.
        if (dashed ? option.substr(0, w.size()) == w : option == w)
            return i;
        ++i;
    }
    return -1;
}

} // namespace phpegen
