// Pushes overlapping table boxes of one ER component apart.
//
// Boxes are visited in list order, pair by pair (i before j), up to a fixed number of sweeps;
// a move counts for every later pair of the same sweep, and a sweep that finds no overlapping
// pair ends the pass. Only pairs closer than the minimum distances can move anything, so the
// pass looks them up in a grid of cells the size of those distances and skips the rest: the
// result is the same, bit for bit, as visiting every pair, in time near-linear in the number
// of boxes plus the number of overlapping pairs met.
#pragma once

#include "domain/entities/er_diagram.hpp"

#include <vector>

namespace zentrova::domain::services {

inline constexpr double kErMinDistanceX = 280;
inline constexpr double kErMinDistanceY = 290;
inline constexpr double kErPushExtra = 10;
inline constexpr int kErOverlapSweeps = 30;

void separate_overlaps(std::vector<entities::ERPosition>& boxes);

}  // namespace zentrova::domain::services
