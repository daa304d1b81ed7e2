/*
 * Turns argv-style arguments into option/value pairs and positional arguments, looking each name
 * up in the option table. parse clears all three members first, so one object can parse again; it
 * stops at the first error with error_ set and what was read so far kept. isSet, value and values
 * then search given_, where a flag is stored with an empty value.
 */
#include "arg_parser.h"

#include <algorithm>

namespace phpegen {

namespace {

// Entries are searched in table order, so the first entry whose shortNames holds c wins.
const OptionSpec* findShort(char c) {
    for (const OptionSpec& o : optionTable())
        if (o.shortNames.find(c) != std::string::npos)
            return &o;
    return nullptr;
}

} // namespace

bool ParsedArguments::parse(const std::vector<std::string>& arguments) {
    given_.clear();
    positional_.clear();
    error_.clear();
    // Index 0 is the program's name and is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--") {
            // The "--" itself is dropped; everything after it is positional, even text that looks
            // like an option.
            positional_.insert(positional_.end(), arguments.begin() + static_cast<long>(i) + 1,
                               arguments.end());
            break;
        }
        // A lone "-" is shorter than 2 and counts as positional.
        if (arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // With no '=', substr(0, npos) is the whole argument; flag keeps its dashes for the
            // messages.
            const std::string flag = arg.substr(0, equals);
            const OptionSpec* option = findOption(std::string_view(flag).substr(2));
            if (!option) {
                error_ = unknownOptionMessage(flag);
                return false;
            }
            if (option->value.empty()) {
                if (equals != std::string::npos) {
                    error_ = "Unexpected value after '" + flag + "'.";
                    return false;
                }
                given_.emplace_back(option, std::string());
            } else if (equals != std::string::npos) {
                given_.emplace_back(option, arg.substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken even when it starts with "-", so "--output --dry-run"
                // gives output the value "--dry-run".
                given_.emplace_back(option, arguments[++i]);
            } else {
                error_ = "Missing value after '" + arg + "'.";
                return false;
            }
            continue;
        }
        // Short names, one letter each, several together.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* option = findShort(arg[k]);
            if (!option) {
                error_ = unknownOptionMessage(arg);
                return false;
            }
            if (option->value.empty()) {
                given_.emplace_back(option, std::string());
            } else if (k + 1 < arg.size()) { // -xVALUE
                given_.emplace_back(option, arg.substr(k + 1));
                break;
            } else if (i + 1 < arguments.size()) {
                // Only a value letter at the end of its group takes the following argument.
                given_.emplace_back(option, arguments[++i]);
            } else {
                error_ = "Missing value after '" + arg + "'.";
                return false;
            }
        }
    }
    return true;
}

bool ParsedArguments::isSet(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(),
                       [name](const auto& g) { return g.first->name == name; });
}

std::string ParsedArguments::value(std::string_view name) const {
    // Searched from the end so the last repetition wins: "--x 1 --x 2" gives "2".
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->first->name == name)
            return it->second;
    // A name the table lacks gives an empty text.
    const OptionSpec* option = findOption(name);
    return option ? option->defaultValue : std::string();
}

// Values in command-line order; a flag contributes one empty text per use.
std::vector<std::string> ParsedArguments::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [option, value] : given_)
        if (option->name == name)
            out.push_back(value);
    return out;
}

} // namespace phpegen
