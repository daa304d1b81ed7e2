#include "phreeqc_input.h"
#include "test_support.h"
#include "thermo_database.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace phpegen;

TEST(FormulaAtoms, CountsTheAtomsOfAnElement) {
    struct Case {
        const char* formula;
        const char* element;
        double atoms;
    };
    const Case cases[] = {
        {"Fe2O3", "Fe", 2},           // hematite
        {"Fe2O3", "O", 3},            //
        {"Mn3O4", "Mn", 3},           // hausmannite
        {"MnO2", "Mn", 1},            // pyrolusite
        {"Fe2(OH)2+4", "Fe", 2},      // the dimer
        {"Fe2(OH)2+4", "H", 2},       //
        {"Fe3(OH)4+5", "Fe", 3},      // the trimer
        {"Fe3(OH)4+5", "O", 4},       //
        {"FeOH+2", "Fe", 1},          //
        {"Fe(OH)4-", "O", 4},         //
        {"Fe+3", "Fe", 1},            //
        {"CaSO4:2H2O", "H", 4},       // gypsum: 2 H2O of hydrate water
        {"CaSO4:2H2O", "O", 6},       //
        {"CaSO4:2H2O", "Ca", 1},      //
        {"FeSO4:7H2O", "H", 14},      // melanterite
        {"KFe3(SO4)2(OH)6", "Fe", 3}, // jarosite
        {"KFe3(SO4)2(OH)6", "O", 14}, //
        {"KFe3(SO4)2(OH)6", "S", 2},  //
        {"Ca0.5(CO3)0.5", "C", 0.5},  // decimal coefficients
        {"(H2S)2", "H", 4},           //
        {"MnO4-", "Mn", 1},           //
        {"MnO4-", "Fe", 0},           // an element the formula lacks
        {"Mn+3", "Mn", 1},            //
        {"CO3-2", "C", 1},            //
        {"HCO3-", "C", 1},            //
        {"Cl-", "Cl", 1},             // a second letter in lower case
        {"Cl-", "C", 0},              // is not carbon
        {"NaCl", "Na", 1},            //
        {"Hdg", "Hdg", 1},            // an element of three letters
        {"e-", "e", 1},               // the electron
        {"H2O-0.01", "O", 1},         // a fractional charge
        {"Fe++", "Fe", 1},            // a charge written as signs
        {"Fe(OH)3(aq)", "Fe", 1},     // labels in lower case are no atoms
        {"Fe(OH)3(aq)", "O", 3},      //
        {"Zn(OH)2(e)", "Zn", 1},      //
        {"Fe(3)", "Fe", 1},           // a valence state
        {"[13C]O2", "[13C]", 1},      // an isotope in brackets
        {"[N-3]H3", "[N-3]", 1},      // a valence in brackets holds no charge
        {"[N-3]H3", "H", 3},          //
        {"[N-3]H4+", "H", 4},         //
        {"Hfo_wOH", "Hfo_w", 1},      // underscores belong to the name
        {"CaSO4:0.5H2O", "H", 1},     // a hydrate's decimal number
        {" Fe2O3 ", "Fe", 2},         // blanks around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formula) + " " + c.element);
        const auto n = atomsOf(c.formula, c.element);
        ASSERT_TRUE(n.has_value());
        EXPECT_DOUBLE_EQ(*n, c.atoms);
    }
}

TEST(FormulaAtoms, TextThatIsNoFormulaIsNone) {
    for (const char* text : {"", "Fe2(OH", "Fe2OH)3", "2H2O", "Fe$", "+2", "(aq)",
                             "CaSO4:", "Fe+2x", "fe2o3", "Fe[13C"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(formulaAtoms(text).has_value());
        EXPECT_FALSE(atomsOf(text, "Fe").has_value());
    }
}

TEST(PhreeqcInput, LogicalLinesFollowPhreeqc) {
    const auto lines = logicalLines("A 1 # note; not a separator\r\n"
                                    "  B 2; C 3  \n"
                                    "D 4 \\  \n"
                                    "  5\n"
                                    "\n"
                                    "E \\ 6\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "A 1");
    EXPECT_EQ(lines[1].text, "B 2");
    EXPECT_EQ(lines[2].text, "C 3");
    EXPECT_EQ(lines[2].line, 2);
    EXPECT_EQ(lines[3].text, "D 4    5"); // joined with the next line
    EXPECT_EQ(lines[3].line, 3);
    EXPECT_EQ(lines[4].text, "E \\ 6"); // a backslash inside a line is kept
    EXPECT_EQ(lines[4].line, 6);
}

TEST(PhreeqcInput, OptionsMatchAsPhreeqcMatchesThem) {
    const std::initializer_list<std::string_view> opts = {
        "log_k", "delta_h", "analytical_expression", "add_logk", "vm"};
    EXPECT_EQ(matchOption("-log_k", opts), 0);
    EXPECT_EQ(matchOption("-LOG_K", opts), 0);
    EXPECT_EQ(matchOption("-delta_H", opts), 1);
    EXPECT_EQ(matchOption("-a", opts), 2); // the first that begins so
    EXPECT_EQ(matchOption("-analytic", opts), 2);
    EXPECT_EQ(matchOption("-add", opts), 3);
    EXPECT_EQ(matchOption("log_k", opts), 0); // without the dash: whole names only
    EXPECT_EQ(matchOption("log", opts), -1);
    EXPECT_EQ(matchOption("Vm", opts), 4);
    EXPECT_EQ(matchOption("-x", opts), -1);
    EXPECT_EQ(matchOption("Calcite", opts), -1);
    EXPECT_TRUE(isPhreeqcKeyword("Phases"));
    EXPECT_TRUE(isPhreeqcKeyword("SOLUTION_SPECIES"));
    EXPECT_FALSE(isPhreeqcKeyword("Calcite"));
}

namespace {

// Written as databases are: keywords and options in any case, abbreviated, with and without the
// dash, several on a line, units on delta_h, a phase name with a number after it.
const char* const kSmallDatabase = R"(SOLUTION_MASTER_SPECIES
Fe     Fe+2   0  Fe   55.847
solution_species
H+ = H+
e- = e-
H2O = H2O
Fe+2 = Fe+2
Fe+2 = Fe+3 + e-
    -log_k -13.02
    -delta_h 9.68 kcal
2 Fe+3 + 2 H2O = Fe2(OH)2+4 + 2 H+; log_k -2.95; delta_h 13.5
3 Fe+3 + 4 H2O = Fe3(OH)4+5 + 4 H+
    -log_K -6.3 ; -delta_H 14.3 kJ
Fe+3 + H2O = FeOH+2 + H+
    -log_k -2.19
    -a 1 0.01 -500 # three terms
Fe+2 + H2O = FeOH+ + H+
    -log_k -9.5
    -analytic 0 0 0
    -delta_h 13200 cal
Fe+2 + 2H2O = Fe(OH)2 + 2H+
    -log_k -20.57; -deltah 28565 J
Fe+2 + 2 H2O = Fe(OH)2 + 2 H+
    -log_k -20.6
this line is no reaction
PHASES
Hematite
    Fe2O3 + 6 H+ = 2 Fe+3 + 3 H2O
    log_k -4.008
    delta_h -30.845 kcal
Gypsum 12
    CaSO4:2H2O = Ca+2 + SO4-2 + 2 H2O
    -analytical_expression 1 2 3 4 5 6
Lonely
END
)";

} // namespace

TEST(ThermoDatabase, ReadsReactionsAndTheirLogK) {
    const ThermoDatabase db = ThermoDatabase::parse(kSmallDatabase, "small.dat");
    EXPECT_EQ(db.source(), "small.dat");
    ASSERT_EQ(db.species().size(), 10u); // Fe(OH)2 once: the later one replaces the first

    const AqueousSpecies* fe3 = db.aqueous("Fe+3");
    ASSERT_NE(fe3, nullptr);
    EXPECT_EQ(fe3->logK.logK25, -13.02);
    EXPECT_DOUBLE_EQ(fe3->logK.deltaH, 9.68 * 4.184); // kcal in kJ
    ASSERT_EQ(fe3->reaction.left.size(), 1u);
    ASSERT_EQ(fe3->reaction.right.size(), 2u);
    EXPECT_EQ(fe3->reaction.right[1].species, "e-");

    const AqueousSpecies* dimer = db.aqueous("Fe2(OH)2+4"); // options on the reaction's line
    ASSERT_NE(dimer, nullptr);
    EXPECT_EQ(dimer->logK.logK25, -2.95);
    EXPECT_EQ(dimer->logK.deltaH, 13.5); // kJ when no unit is given
    EXPECT_EQ(dimer->reaction.left[0].coefficient, 2.0);
    EXPECT_EQ(dimer->reaction.left[0].species, "Fe+3");

    const AqueousSpecies* trimer = db.aqueous("Fe3(OH)4+5");
    ASSERT_NE(trimer, nullptr);
    EXPECT_EQ(trimer->logK.logK25, -6.3);
    EXPECT_EQ(trimer->logK.deltaH, 14.3);

    const AqueousSpecies* feoh2 = db.aqueous("FeOH+2");
    ASSERT_NE(feoh2, nullptr);
    EXPECT_TRUE(feoh2->logK.hasAnalytic());
    EXPECT_EQ(feoh2->logK.analytic, (std::array<double, 6>{1, 0.01, -500, 0, 0, 0}));

    const AqueousSpecies* feoh = db.aqueous("FeOH+");
    ASSERT_NE(feoh, nullptr);
    EXPECT_FALSE(feoh->logK.hasAnalytic()); // all zero: van 't Hoff
    EXPECT_DOUBLE_EQ(feoh->logK.deltaH, 13.2 * 4.184);

    const AqueousSpecies* feoh2aq = db.aqueous("Fe(OH)2");
    ASSERT_NE(feoh2aq, nullptr);
    EXPECT_EQ(feoh2aq->logK.logK25, -20.6);
    EXPECT_EQ(feoh2aq->logK.deltaH, 0.0); // the replaced definition's delta_h is gone
    EXPECT_EQ(feoh2aq->reaction.left[1].coefficient, 2.0); // "2H2O"
    EXPECT_EQ(feoh2aq->reaction.left[1].species, "H2O");

    EXPECT_EQ(db.aqueous("fe+3"), nullptr); // species names tell case apart

    ASSERT_EQ(db.phases().size(), 2u);
    const Phase* hematite = db.phase("HEMATITE");
    ASSERT_NE(hematite, nullptr);
    EXPECT_EQ(hematite->name, "Hematite");
    EXPECT_EQ(hematite->formula, "Fe2O3");
    EXPECT_EQ(hematite->logK.logK25, -4.008);
    EXPECT_DOUBLE_EQ(hematite->logK.deltaH, -30.845 * 4.184);
    const Phase* gypsum = db.phase("gypsum");
    ASSERT_NE(gypsum, nullptr);
    EXPECT_EQ(gypsum->formula, "CaSO4:2H2O");
    EXPECT_EQ(gypsum->logK.analytic, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(db.phase("Lonely"), nullptr);

    // The lines that were not understood are named, the rest read on.
    ASSERT_EQ(db.problems().size(), 2u);
    EXPECT_EQ(db.problems()[0], "line 25: not a reaction: this line is no reaction");
    EXPECT_EQ(db.problems()[1], "line 34: phase Lonely has no reaction");
}

// log K at a temperature, against the expressions evaluated by hand.
TEST(ThermoDatabase, LogKAtATemperatureAsPhreeqcComputesIt) {
    const ThermoDatabase db = ThermoDatabase::parse(kSmallDatabase);
    // Van 't Hoff, Fe+2 = Fe+3 + e-, log_k -13.02, delta_h 9.68 kcal = 40.50112 kJ. At 50 °C
    // (323.15 K): ln(10) * 0.0083147 * 323.15 * 298.15 = 1844.596, 40.50112 * (298.15 - 323.15) =
    // -1012.528, log K = -13.02 + 1012.528 / 1844.596 = -13.02 + 0.548916 = -12.471084.
    const LogK& fe3 = db.aqueous("Fe+3")->logK;
    EXPECT_DOUBLE_EQ(fe3.at(25), -13.02);
    EXPECT_NEAR(fe3.at(50), -12.471084, 1e-6);
    // At 0 °C the other way: ln(10) * 0.0083147 * 273.15 * 298.15 = 1559.187, 40.50112 * 25 =
    // 1012.528, log K = -13.02 - 0.649395 = -13.669395.
    EXPECT_NEAR(fe3.at(0), -13.669395, 1e-6);
    // Analytic, FeOH+2: 1 + 0.01 T - 500 / T; at 25 °C: 1 + 2.9815 - 1.677008 = 2.304492 (log_k
    // -2.19 is not used).
    const LogK& feoh = db.aqueous("FeOH+2")->logK;
    EXPECT_NEAR(feoh.at(25), 2.304492, 1e-6);
    // All six terms, gypsum's 1 2 3 4 5 6 at 50 °C: 1 + 646.3 + 0.0092836 + 10.0376166 +
    // 0.0000479 + 626555.535 (6 * 323.15^2) = 627212.882.
    EXPECT_NEAR(db.phase("Gypsum")->logK.at(50), 627212.882, 1e-3);
}

// The real database, where this machine has it.
TEST(ThermoDatabase, ReadsPhreeqcDat) {
    const std::string path = PHPEGEN_PHREEQC_DATABASE;
    const DatabaseRead read = readThermoDatabase(path);
    if (!read.database)
        PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << path << " (" << read.error << ")";
    const ThermoDatabase& db = *read.database;
    EXPECT_EQ(db.problems(), std::vector<std::string>{});
    struct Case {
        const char* phase;
        const char* formula;
        const char* element;
        double atoms;
    };
    for (const Case& c :
         {Case{"Hematite", "Fe2O3", "Fe", 2}, Case{"Hausmannite", "Mn3O4", "Mn", 3},
          Case{"Pyrolusite", "MnO2:H2O", "Mn", 1}, Case{"Goethite", "FeOOH", "Fe", 1},
          Case{"Gypsum", "CaSO4:2H2O", "H", 4}, Case{"Jarosite-K", "KFe3(SO4)2(OH)6", "Fe", 3},
          Case{"Willemite", "Zn2SiO4", "Zn", 2}, Case{"Rhodochrosite", "MnCO3", "Mn", 1}}) {
        SCOPED_TRACE(c.phase);
        const Phase* p = db.phase(c.phase);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->formula, c.formula);
        EXPECT_EQ(atomsOf(p->formula, c.element), c.atoms);
    }
    for (const char* species :
         {"Fe2(OH)2+4", "Fe3(OH)4+5", "FeOH+2", "Fe(OH)4-", "MnOH+", "O2", "H2", "CO2", "HCO3-"}) {
        SCOPED_TRACE(species);
        EXPECT_NE(db.aqueous(species), nullptr);
    }
    // Options as this database writes them: "-log_k -14; -delta_h 56.4", six analytic terms, and
    // delta_h in kcal.
    const AqueousSpecies* o2 = db.aqueous("O2");
    ASSERT_NE(o2, nullptr);
    EXPECT_EQ(o2->logK.logK25, -86.06);
    EXPECT_DOUBLE_EQ(o2->logK.deltaH, 138.43 * 4.184);
    EXPECT_EQ(o2->logK.analytic,
              (std::array<double, 6>{-1e3, -0.322, -5897.7, 416.82, 0, -1.88e-5}));
    const Phase* calcite = db.phase("Calcite");
    ASSERT_NE(calcite, nullptr);
    EXPECT_EQ(calcite->logK.logK25, -8.45);
    EXPECT_TRUE(calcite->logK.hasAnalytic());
}

TEST(ThermoDatabase, AFileThatCannotBeReadIsAnErrorNamingIt) {
    EXPECT_EQ(readThermoDatabase("").error, "No PHREEQC database was named.");
    const DatabaseRead missing = readThermoDatabase("/nonexistent/phreeqc.dat");
    EXPECT_FALSE(missing.database.has_value());
    EXPECT_NE(missing.error.find("\"/nonexistent/phreeqc.dat\""), std::string::npos)
        << missing.error;
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

// Numbers of the options as C's sscanf reads them, as PHREEQC does: the longest beginning that is
// a number ("-2,8983" is -2), whatever follows; a value where none begins stops PHREEQC, and is
// told with its line.
TEST(ThermoDatabase, OptionNumbersAreReadAsPhreeqcReadsThem) {
    struct Case {
        const char* option;
        double logK, deltaH, a2;
    };
    const Case cases[] = {
        {"-log_k -2,8983", -2, 0, 0},
        {"-log_k = -2.5e1x", -25, 0, 0},
        {"-log_k 1e", 1, 0, 0}, // an exponent without digits is no part of it
        {"-delta_h 3,5 kcal", 0, 3 * 4.184, 0},
        {"-delta_h 2.5kcal", 0, 2.5, 0}, // the unit glued to the number is not read: kJ
        {"-delta_h = -7 J", 0, -0.007, 0},
        {"-analytic 1,5 2", 0, 0, 0}, // reading stops at the comma: 1, then nothing
        {"-analytic 1 -2.5e-1 3", 0, 0, -0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string text = std::string("SOLUTION_SPECIES\nH+ = H+\n") + c.option + "\n";
        const ThermoDatabase db = ThermoDatabase::parse(text);
        EXPECT_EQ(db.errors(), std::vector<std::string>{});
        const LogK& k = db.aqueous("H+")->logK;
        EXPECT_DOUBLE_EQ(k.logK25, c.logK);
        EXPECT_DOUBLE_EQ(k.deltaH, c.deltaH);
        EXPECT_DOUBLE_EQ(k.analytic[1], c.a2);
    }
    for (const char* option :
         {"-log_k abc", "-log_k", "log_k ,5", "-delta_h kcal", "-analytic = 1", "-log_k +-2"}) {
        SCOPED_TRACE(option);
        const std::string text = std::string("PHASES\nX\n X = X\n") + option + "\n";
        const ThermoDatabase db = ThermoDatabase::parse(text);
        ASSERT_EQ(db.errors().size(), 1u);
        EXPECT_EQ(db.errors()[0], "line 4 (\"" + std::string(option) + "\")");
    }
    test::TempDir dir;
    const DatabaseRead read = readThermoDatabase(
        dir.write("bad.dat", "SOLUTION_SPECIES\nH+ = H+\n# note\n  -log_k abc # here\n"));
    EXPECT_FALSE(read.database.has_value());
    EXPECT_NE(read.error.find("bad.dat\" holds a value that is no number, at line 4 (\"-log_k "
                              "abc\"): PHREEQC stops at it."),
              std::string::npos)
        << read.error;
}

// Reactions as PHREEQC parses them: blanks anywhere or none, a sign glued to the coefficient,
// charges written the way PHREEQC names species.
TEST(ThermoDatabase, ReactionsAreParsedAsPhreeqcParsesThem) {
    const ThermoDatabase db = ThermoDatabase::parse("SOLUTION_SPECIES\n"
                                                    "-4H+-4e-+2H2O=O2\n"
                                                    "Ca++ + S2O3-- = CaS2O3\n"
                                                    "PHASES\n"
                                                    "Hematite\n"
                                                    "Fe2O3+6H+=2Fe+3+3H2O\n"
                                                    "NH3(g)\n"
                                                    "[N-3]H3 = [N-3]H3\n"
                                                    "Bad\n"
                                                    "Fe2O3 + 6 H+ = 2 Fe+3 = 3 H2O\n");
    const AqueousSpecies* o2 = db.aqueous("O2");
    ASSERT_NE(o2, nullptr);
    ASSERT_EQ(o2->reaction.left.size(), 3u);
    EXPECT_EQ(o2->reaction.left[0].coefficient, -4.0);
    EXPECT_EQ(o2->reaction.left[0].species, "H+");
    EXPECT_EQ(o2->reaction.left[1].coefficient, -4.0);
    EXPECT_EQ(o2->reaction.left[1].species, "e-");
    EXPECT_EQ(o2->reaction.left[2].coefficient, 2.0);
    const AqueousSpecies* cas2o3 = db.aqueous("CaS2O3");
    ASSERT_NE(cas2o3, nullptr);
    EXPECT_EQ(cas2o3->reaction.left[0].species, "Ca+2");
    EXPECT_EQ(cas2o3->reaction.left[1].species, "S2O3-2");
    const Phase* hematite = db.phase("Hematite");
    ASSERT_NE(hematite, nullptr);
    EXPECT_EQ(hematite->formula, "Fe2O3");
    EXPECT_EQ(atomsOf(hematite->formula, "Fe"), 2.0);
    ASSERT_EQ(hematite->reaction.right.size(), 2u);
    EXPECT_EQ(hematite->reaction.right[0].species, "Fe+3");
    EXPECT_EQ(hematite->reaction.right[1].coefficient, 3.0);
    EXPECT_EQ(atomsOf(db.phase("NH3(g)")->formula, "H"), 3.0);
    EXPECT_EQ(db.phase("Bad"), nullptr); // two '=': no reaction
}

// LLNL_AQUEOUS_MODEL_PARAMETERS' temperatures, over several lines, bound the temperatures PHREEQC
// computes at with the database: it stops outside the first and the last.
TEST(ThermoDatabase, TemperaturesOutsideTheLlnlModelAreRefused) {
    const ThermoDatabase db = ThermoDatabase::parse("LLNL_AQUEOUS_MODEL_PARAMETERS\n"
                                                    "-temperatures\n"
                                                    "  0.01 25 60 100\n"
                                                    "  150 200 250 300\n"
                                                    "-dh_a\n"
                                                    "  0.4939 0.5114\n"
                                                    "SOLUTION_SPECIES\nH+ = H+\n",
                                                    "llnl-like.dat");
    ASSERT_TRUE(db.temperatureRange().has_value());
    EXPECT_EQ(*db.temperatureRange(), (std::array<double, 2>{0.01, 300}));
    for (const double t : {0.01, 25.0, 300.0})
        EXPECT_EQ(temperatureRefusal(db, t, "The temperature"), "") << t;
    for (const double t : {-5.0, 0.0, 300.5, 1000.0}) {
        const std::string refusal = temperatureRefusal(db, t, "The temperature");
        EXPECT_EQ(refusal.rfind("The temperature is ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find("\"llnl-like.dat\" (0.01 to 300 \u00B0C"), std::string::npos)
            << refusal;
    }
    EXPECT_FALSE(ThermoDatabase::parse("SOLUTION_SPECIES\nH+ = H+\n").temperatureRange());
}
