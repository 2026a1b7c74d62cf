// Places the tables of an ER diagram on the plane before the diagram reaches the page.
//
// Tables are grouped into the connected components of the foreign-key graph; each component
// is laid out as breadth-first layers from its best-connected table, in rows of at most four
// boxes, and the components are packed left to right, largest first, wrapping at a fixed
// width. Pure and deterministic: every neighbour set and every per-component map is iterated
// in ascending node order, so the same input always gives the same positions.
#pragma once

#include "domain/entities/er_diagram.hpp"

#include <vector>

namespace zentrova::domain::services {

// Sets `position` of every node in `tables` and changes nothing else. Relationships are read
// only through fromTable, toTable and toSchema: the names are matched exactly against the
// nodes' names (a later node of a repeated name takes every link of that name), and a
// relationship with a toSchema only reaches a node of that schema; those naming no node are
// ignored.
void calculate_layout(std::vector<entities::ERTableNode>& tables,
                      const std::vector<entities::ERRelationship>& relationships);

// The same layout with another overlap pass in place of separate_overlaps, for comparing
// passes; the pass gets a component's positions in ascending node number.
using OverlapPass = void (*)(std::vector<entities::ERPosition>&);
void calculate_layout_with(std::vector<entities::ERTableNode>& tables,
                           const std::vector<entities::ERRelationship>& relationships, OverlapPass overlap_pass);

}  // namespace zentrova::domain::services
