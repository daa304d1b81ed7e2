// The command line read over the option table: long options as --name value or --name=value,
// short names (-h, and letters together as -h?), flags, repeated options (the last value counts),
// and "--" ending the options. Standard C++ only; the arguments are bytes, kept as given.
#pragma once

#include "options.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phpegen {

class ParsedArguments {
  public:
    // arguments: the program's name first, as argv. False, with error(), for an option the table
    // lacks, a value missing at the end, or a value given to an option that takes none.
    bool parse(const std::vector<std::string>& arguments);
    const std::string& error() const { return error_; }

    bool isSet(std::string_view name) const;
    // The option's last value; when it is not given, the table's default (else empty).
    std::string value(std::string_view name) const;
    // Every value the option was given, in order.
    std::vector<std::string> values(std::string_view name) const;
    // The arguments that are no option nor an option's value, and all after "--".
    const std::vector<std::string>& positional() const { return positional_; }

  private:
    std::vector<std::pair<const OptionSpec*, std::string>> given_; // a flag with an empty value
    std::vector<std::string> positional_;
    std::string error_;
};

} // namespace phpegen
