// The option table: what a mistyped option or word is matched to, which arguments count as
// unknown options, and that every option reaches --help, --help-all and the man page.
#include "arg_parser.h"
#include "options.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using phpegen::firstUnknownOption;
using phpegen::nearestWords;
using phpegen::OptionSpec;
using phpegen::optionTable;

std::vector<std::string> optionNames() {
    std::vector<std::string> names;
    for (const OptionSpec& o : optionTable())
        names.push_back(o.name);
    return names;
}

TEST(Options, TyposFindTheNearestOptions) {
    const struct {
        const char* typed;
        std::vector<std::string> nearest;
    } cases[] = {
        {"ph-mn", {"ph-min"}},                    // a letter left out
        {"tempalte", {"template"}},               // two swapped
        {"PH-MIN", {"ph-min"}},                   // case ignored
        {"ph_min", {"ph-min"}},                   // underscore for dash
        {"run-phreqc", {"run-phreeqc"}},          // in a long name
        {"help-al", {"help-all"}},                //
        {"scheduller", {"scheduler"}},            //
        {"x-mn", {"x-min"}},                      // a letter dropped
        {"p-min", {}},                            // as near to ph-, pe-, x- and y-min: no guess
        {"temp", {"template"}},                   // cut short
        {"pe", {"pe-min", "pe-max", "pe-delta"}}, // cut short, three begin so
        {"ph", {}},                               // four begin so: no guess
        {"ex", {}},                               // half of "eh" changed: too far
        {"bogus", {}},                            //
        {"output-file", {}},                      // five letters more
        {"", {}},                                 //
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestWords(c.typed, optionNames()), c.nearest) << c.typed;
}

TEST(Options, MessagesNameTheNearest) {
    EXPECT_EQ(phpegen::unknownOptionMessage("--ph-mn"),
              "Unknown option '--ph-mn'. Did you mean --ph-min?");
    EXPECT_EQ(phpegen::unknownOptionMessage("-ph-min"),
              "Unknown option '-ph-min'. Did you mean --ph-min?");
    EXPECT_EQ(phpegen::unknownOptionMessage("--pe"),
              "Unknown option '--pe'. Did you mean --pe-min, --pe-max or --pe-delta?");
    EXPECT_EQ(phpegen::unknownOptionMessage("--bogus"), "Unknown option '--bogus'.");
    // The words of an option's value.
    EXPECT_EQ(phpegen::didYouMean("wter", phpegen::findOption("band")->words),
              "Did you mean water?");
    EXPECT_EQ(phpegen::didYouMean("slrum", phpegen::findOption("scheduler")->words),
              "Did you mean slurm?");
    EXPECT_EQ(phpegen::didYouMean("wet", phpegen::findOption("band")->words), "");
}

TEST(Options, UnknownOptionsAmongTheArguments) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::optional<std::string> unknown;
    } cases[] = {
        {{"phpegen", "--pe-min", "-4", "--ph-mn", "3"}, "--ph-mn"}, // -4 is pe-min's value
        {{"phpegen", "--ph-mn=3"}, "--ph-mn"},
        {{"phpegen", "--dry-run", "--q"}, "--q"},
        {{"phpegen", "--output=--dry-run", "--q"}, "--q"},  // the value given with =
        {{"phpegen", "--output", "--bogus"}, std::nullopt}, // a value; the parser says so
        {{"phpegen", "--", "--bogus"}, std::nullopt},
        {{"phpegen", "-h"}, std::nullopt},
        {{"phpegen", "-hv"}, std::nullopt},
        {{"phpegen", "-x"}, "-x"},
        {{"phpegen", "-ph-min", "2"}, "-ph-min"},
        {{"phpegen", "stray", "-"}, std::nullopt},
        {{"phpegen", "--=x"}, "--=x"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(firstUnknownOption(c.args), c.unknown) << joined;
    }
}

// Names and short names are unique, so the parser takes each option as the table means it; every
// option is printed by --help and --help-all and is in the man page.
TEST(Options, EveryOptionIsListedOnce) {
    std::set<std::string> names;
    std::set<char> shortNames;
    const std::string help = phpegen::helpText(false), all = phpegen::helpText(true);
    const std::string man = phpegen::manPage("1.0");
    for (const OptionSpec& o : optionTable()) {
        EXPECT_TRUE(names.insert(o.name).second) << o.name;
        for (const char c : o.shortNames)
            EXPECT_TRUE(shortNames.insert(c).second) << c;
        EXPECT_TRUE(o.words.empty() || !o.value.empty()) << o.name;
        const std::string form = "--" + o.name + (o.value.empty() ? "" : " " + o.value);
        EXPECT_NE(help.find(" " + form + " "), std::string::npos) << form;
        EXPECT_NE(all.find(" " + form + " "), std::string::npos) << form;
        std::string roffName;
        for (const char c : o.name)
            roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find("\\fB\\-\\-" + roffName + "\\fR"), std::string::npos) << o.name;
    }
}

// The parser over the table: the forms an option is given in, the last value counting, bytes kept
// as given, and the messages for a value missing or given where none is taken.
TEST(Options, ParserReadsTheTablesForms) {
    phpegen::ParsedArguments p;
    ASSERT_TRUE(p.parse({"phpegen", "--ph-min", "2", "--ph-min=3", "--output", "--x", "-h?",
                         "--dry-run", "--table=a\xff b", "-", "--", "--ph-max", "4"}));
    EXPECT_EQ(p.value("ph-min"), "3");
    EXPECT_EQ(p.values("ph-min"), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(p.value("output"), "--x"); // taken as its value; the command line refuses it
    EXPECT_TRUE(p.isSet("help"));
    EXPECT_TRUE(p.isSet("dry-run"));
    EXPECT_EQ(p.value("table"), "a\xff b");
    EXPECT_FALSE(p.isSet("ph-max"));
    EXPECT_EQ(p.positional(), (std::vector<std::string>{"-", "--ph-max", "4"}));
    EXPECT_EQ(p.value("legend"), phpegen::findOption("legend")->defaultValue);
    EXPECT_FALSE(p.isSet("legend"));

    const struct {
        std::vector<std::string> args;
        const char* error;
    } errors[] = {
        {{"phpegen", "--ph-min"}, "Missing value after '--ph-min'."},
        {{"phpegen", "--dry-run=yes"}, "Unexpected value after '--dry-run'."},
        {{"phpegen", "--ph-mn=2"}, "Unknown option '--ph-mn'. Did you mean --ph-min?"},
    };
    for (const auto& c : errors) {
        EXPECT_FALSE(p.parse(c.args)) << c.error;
        EXPECT_EQ(p.error(), c.error);
    }
}

} // namespace
