// The foreign-key graph of an ER diagram over node numbers (positions in the table list), as
// the layout walks it.
//
// Large schemas do not fit in the processor's caches, so the graph is built with few random
// reads: names are matched through a flat open-addressing table whose keys live in one packed
// string, and every neighbour list is a slice of one array, sorted and without repeats.
#pragma once

#include "domain/entities/er_diagram.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zentrova::domain::services {

using ErNode = std::uint32_t;

class ErGraph {
public:
    // A relationship links the node of its fromTable with that of its toTable, compared as
    // exact text; a later node of a repeated name takes every link of that name, and one with
    // a toSchema reaches only a node of that schema. Relationships naming no node are skipped.
    ErGraph(const std::vector<entities::ERTableNode>& tables,
            const std::vector<entities::ERRelationship>& relationships);

    std::size_t size() const { return offsets_.size() - 1; }
    // Linked nodes in ascending order, each once; a link to itself puts the node in its own list.
    std::span<const ErNode> operator[](ErNode n) const {
        return {targets_.data() + offsets_[n], targets_.data() + offsets_[n + 1]};
    }
    std::size_t degree(ErNode n) const { return offsets_[n + 1] - offsets_[n]; }

private:
    std::vector<std::size_t> offsets_;
    std::vector<ErNode> targets_;
};

}  // namespace zentrova::domain::services
