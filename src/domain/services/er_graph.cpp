#include "domain/services/er_graph.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zentrova::domain::services {

namespace {

constexpr ErNode kNoNode = std::numeric_limits<ErNode>::max();

// Name -> node number. A lookup reads one slot and, on a matching hash, the packed copy of
// the name: both small next to the table list, which a node-based map would chase into.
class NameIndex {
public:
    explicit NameIndex(const std::vector<entities::ERTableNode>& tables)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, tables.size() * 2))), mask_(slots_.size() - 1) {
        std::size_t total = 0;
        for (const auto& t : tables) total += t.name.size();
        names_.reserve(total);
        for (ErNode n = 0; n < tables.size(); ++n) {
            const std::string& name = tables[n].name;
            std::size_t hash = std::hash<std::string_view>{}(name);
            Slot& slot = slots_[probe(name, hash)];
            if (slot.node == kNoNode) {
                slot.tag = tag_of(hash);
                slot.offset = static_cast<std::uint32_t>(names_.size());
                slot.length = static_cast<std::uint32_t>(name.size());
                names_ += name;
            }
            slot.node = n;  // a later node of the same name replaces the earlier one
        }
    }

    ErNode find(std::string_view name) const {
        return slots_[probe(name, std::hash<std::string_view>{}(name))].node;
    }

private:
    // Small, so that the slots of a large schema stay in the processor's cache.
    struct Slot {
        std::uint32_t tag = 0;
        ErNode node = kNoNode;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };

    // The hash bits not used to pick the slot.
    static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    // The slot holding `name`, or the empty one where it would go.
    std::size_t probe(std::string_view name, std::size_t hash) const {
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.node == kNoNode) return i;
            if (slot.tag == tag && std::string_view(names_).substr(slot.offset, slot.length) == name) return i;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_;
    std::string names_;
};

// Each node's schema as a small number, so that checking a relationship's toSchema reads a
// compact array rather than the node. Number 0 is "no schema".
class SchemaNumbers {
public:
    explicit SchemaNumbers(const std::vector<entities::ERTableNode>& tables) : of_(tables.size(), 0) {
        names_.emplace_back();
        std::unordered_map<std::string_view, std::uint32_t> numbers;
        for (std::size_t n = 0; n < tables.size(); ++n) {
            if (!tables[n].schema) continue;
            std::string_view schema = *tables[n].schema;
            auto [it, added] = numbers.try_emplace(schema, static_cast<std::uint32_t>(names_.size()));
            if (added) names_.emplace_back(schema);
            of_[n] = it->second;
        }
    }

    bool in_schema(ErNode n, std::string_view schema) const {
        return of_[n] != 0 && names_[of_[n]] == schema;
    }

private:
    std::vector<std::uint32_t> of_;
    std::vector<std::string_view> names_;
};

}  // namespace

ErGraph::ErGraph(const std::vector<entities::ERTableNode>& tables,
                 const std::vector<entities::ERRelationship>& relationships)
    : offsets_(tables.size() + 1, 0) {
    NameIndex index(tables);
    SchemaNumbers schemas(tables);

    std::vector<std::pair<ErNode, ErNode>> links;
    links.reserve(relationships.size());
    for (const auto& rel : relationships) {
        ErNode from = index.find(rel.from_table);
        ErNode to = index.find(rel.to_table);
        if (from == kNoNode || to == kNoNode) continue;
        // "other.t" of another schema is not this schema's table of that name.
        if (rel.to_schema && !schemas.in_schema(to, *rel.to_schema)) continue;
        links.emplace_back(from, to);
    }

    // Counted first, so that every list is a slice of one array.
    for (auto [from, to] : links) {
        ++offsets_[from + 1];
        if (from != to) ++offsets_[to + 1];
    }
    for (std::size_t n = 1; n < offsets_.size(); ++n) offsets_[n] += offsets_[n - 1];
    std::vector<std::size_t> filled(offsets_.begin(), offsets_.end() - 1);
    std::vector<ErNode> all(offsets_.back());
    for (auto [from, to] : links) {
        all[filled[from]++] = to;
        if (from != to) all[filled[to]++] = from;
    }

    // Sorted and without repeats, packed down in place.
    std::size_t kept = 0;
    std::size_t begin = 0;
    for (std::size_t n = 0; n + 1 < offsets_.size(); ++n) {
        std::size_t end = offsets_[n + 1];
        std::sort(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end));
        offsets_[n] = kept;
        for (std::size_t i = begin; i < end; ++i)
            if (i == begin || all[i] != all[kept - 1]) all[kept++] = all[i];
        begin = end;
    }
    all.resize(kept);
    targets_ = std::move(all);
    offsets_.back() = kept;
}

}  // namespace zentrova::domain::services
