// Column keys as chemists write the names, a table of cases.
#include "chemical_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using phpegen::results::chemicalName;

TEST(ChemicalName, SpeciesMineralsAndKeysLeftAsTheyAre) {
    const std::pair<const char*, const char*> cases[] = {
        // charges: a number before the sign, +1 as the sign alone, repeated signs counted
        {"m_Fe+3", "Fe³⁺"},
        {"m_Fe+2", "Fe²⁺"},
        {"m_FeOH+2", "FeOH²⁺"},
        {"m_FeOH+", "FeOH⁺"},
        {"m_Fe(OH)2+", "Fe(OH)₂⁺"},
        {"m_Fe(OH)4-", "Fe(OH)₄⁻"},
        {"m_CO3-2", "CO₃²⁻"},
        {"m_HCO3-", "HCO₃⁻"},
        {"m_Fe++", "Fe²⁺"},
        {"m_Fe+1", "Fe⁺"},
        {"m_Fe2(OH)2+4", "Fe₂(OH)₂⁴⁺"},
        {"m_Fe3(OH)4+5", "Fe₃(OH)₄⁵⁺"},
        {"m_Al13O4(OH)24+7", "Al₁₃O₄(OH)₂₄⁷⁺"},
        // uncharged species are dissolved; water is the solvent
        {"m_Fe(OH)3", "Fe(OH)₃(aq)"},
        {"m_O2", "O₂(aq)"},
        {"m_H2O", "H₂O"},
        // a hydrate: the colon as a dot, the molecules' count as it is
        {"m_CaSO4:2H2O", "CaSO₄·2H₂O(aq)"},
        // minerals and gases: counts only, their own marks kept
        {"si_Fe(OH)3(a)", "Fe(OH)₃(a)"},
        {"si_CO2(g)", "CO₂(g)"},
        {"si_Goethite", "Goethite"},
        {"si_Ca-Montmorillonite", "Ca-Montmorillonite"},
        // surface species and other columns: as PHREEQC writes them, without the prefix
        {"m_Hfo_wOH", "Hfo_wOH"},
        {"m_Hfo_wOFe+", "Hfo_wOFe+"},
        {"pH", "pH"},
        {"soln", "soln"},
        {"m_", "m_"},
    };
    for (const auto& [key, name] : cases)
        EXPECT_EQ(chemicalName(key), name) << key;
}
