// Names as chemists write them, for pictures and legends: the column key of a species or mineral
// ("m_Fe(OH)2+", "si_Fe(OH)3(a)") as Fe(OH)₂⁺ or Fe(OH)₃(a), in UTF-8. Tables and hover keep
// PHREEQC's own names.
#pragma once

#include <string>

namespace phpegen::results {

// A species (m_ key): counts as subscripts, the charge as a superscript number then its sign
// (Fe+3 → Fe³⁺, FeOH+2 → FeOH²⁺, CO3-2 → CO₃²⁻, Fe++ → Fe²⁺), and "(aq)" after an uncharged one
// (Fe(OH)3 → Fe(OH)₃(aq)); a hydrate's colon as a raised dot with its count as it is
// (CaSO4:2H2O → CaSO₄·2H₂O). A mineral or gas (si_ key): the counts as subscripts. Any other
// key, and names with signs of their own (surface species such as Hfo_wOH), are left as PHREEQC
// writes them, without the prefix.
std::string chemicalName(const std::string& key);

} // namespace phpegen::results
