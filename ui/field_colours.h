// Colours of fields that touch, told apart: the CIE 1976 colour difference ΔE*ab between two
// colours in CIELAB (D65), and the choice of a colour for a field that stays at least
// kMinTouchingDeltaE from every field it touches.
#pragma once

#include <QColor>
#include <QString>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace phpegen {

// ΔE*ab under which two fields that touch are too alike to tell apart in print.
inline constexpr double kMinTouchingDeltaE = 15.0;

double deltaE(const QColor& a, const QColor& b);

// Recolours fields so that no two that touch (pairs of names) are closer than
// kMinTouchingDeltaE: names are taken in order, and one too close to a neighbour already settled
// takes, of its palette's colours, the one farthest from its neighbours, preferring one no other
// field of the diagram has. palettes gives each name its palette (a name without one keeps its
// colour). The same names and pairs give the same colours.
void separateTouching(std::map<QString, QColor>& colours,
                      const std::set<std::pair<QString, QString>>& touching,
                      const std::map<QString, const std::vector<QColor>*>& palettes);

} // namespace phpegen
