// The layout works on node numbers (positions in the caller's list) so that names are
// looked up once. Neighbour sets are sorted vectors without repeats and a component's
// positions are kept in ascending node number: both are iterated in that order, which is what
// makes the result reproducible for equal degrees. Every step is linear or n log n in the
// tables and relationships; the overlap pass has its own grid (er_overlap).
#include "domain/services/er_layout.hpp"

#include "domain/services/er_overlap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zentrova::domain::services {

namespace {

using entities::ERPosition;

constexpr double kOrigin = 80;
constexpr double kColumnPitch = 360;
constexpr double kRowPitch = 350;
constexpr std::size_t kBoxesPerRow = 4;
constexpr double kBoxWidth = 240;
constexpr double kBoxHeight = 250;
constexpr double kPackingGap = 200;
constexpr double kWrapWidth = 3500;

using Node = std::size_t;
using Neighbours = std::vector<std::vector<Node>>;

// A component's positions, members in ascending node number.
struct LocalPositions {
    std::vector<Node> nodes;
    std::vector<ERPosition> at;
};

Neighbours build_neighbours(const std::vector<entities::ERTableNode>& tables,
                            const std::vector<entities::ERRelationship>& relationships) {
    // Views of the caller's names: the tables outlive the call and are not changed in it.
    std::unordered_map<std::string_view, Node> index;
    index.reserve(tables.size());
    for (Node n = 0; n < tables.size(); ++n) index[tables[n].name] = n;

    Neighbours neighbours(tables.size());
    for (const auto& rel : relationships) {
        auto from = index.find(std::string_view(rel.from_table));
        auto to = index.find(std::string_view(rel.to_table));
        if (from == index.end() || to == index.end()) continue;
        // "other.t" of another schema is not this schema's table of that name.
        if (rel.to_schema && tables[to->second].schema != rel.to_schema) continue;
        neighbours[from->second].push_back(to->second);
        if (from->second != to->second) neighbours[to->second].push_back(from->second);
    }
    for (auto& set : neighbours) {
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
    }
    return neighbours;
}

// Highest degree first; equal degrees keep the order they came in.
void sort_by_degree(std::vector<Node>& nodes, const Neighbours& neighbours) {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](Node a, Node b) { return neighbours[a].size() > neighbours[b].size(); });
}

std::vector<std::vector<Node>> find_components(const Neighbours& neighbours) {
    std::vector<Node> order(neighbours.size());
    for (Node n = 0; n < order.size(); ++n) order[n] = n;
    sort_by_degree(order, neighbours);

    std::vector<bool> visited(neighbours.size(), false);
    std::vector<std::vector<Node>> components;
    for (Node start : order) {
        if (visited[start]) continue;
        std::vector<Node> members;
        std::deque<Node> queue{start};
        while (!queue.empty()) {
            Node node = queue.front();
            queue.pop_front();
            if (visited[node]) continue;
            visited[node] = true;
            members.push_back(node);
            for (Node next : neighbours[node])
                if (!visited[next]) queue.push_back(next);
        }
        components.push_back(std::move(members));
    }
    std::stable_sort(components.begin(), components.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return components;
}

// Every neighbour of a member is a member, so the degree inside the component is the
// node's degree. Ties go to the member visited last.
Node choose_root(const std::vector<Node>& members, const Neighbours& neighbours) {
    Node root = members.front();
    for (Node m : members)
        if (neighbours[m].size() >= neighbours[root].size()) root = m;
    return root;
}

// Breadth-first layers from the root; a node queued twice lands in the layer of its first
// removal, which is its distance from the root.
// `placed` is shared by all components (a component's search never reaches another's nodes),
// so that a diagram of many small components is not quadratic in clearing it.
std::vector<std::vector<Node>> build_layers(Node root, const Neighbours& neighbours, std::vector<bool>& placed) {
    std::vector<std::vector<Node>> layers;
    std::deque<std::pair<Node, std::size_t>> queue{{root, 0}};
    while (!queue.empty()) {
        auto [node, depth] = queue.front();
        queue.pop_front();
        if (placed[node]) continue;
        placed[node] = true;
        if (layers.size() <= depth) layers.resize(depth + 1);
        layers[depth].push_back(node);

        std::vector<Node> children;
        for (Node next : neighbours[node])
            if (!placed[next]) children.push_back(next);
        sort_by_degree(children, neighbours);
        for (Node child : children) queue.emplace_back(child, depth + 1);
    }
    return layers;
}

// Each run of at most four nodes of a layer is a row of its own.
LocalPositions grid_positions(const std::vector<std::vector<Node>>& layers) {
    std::vector<std::pair<Node, ERPosition>> placed;
    double y = 0;
    for (const auto& layer : layers) {
        for (std::size_t start = 0; start < layer.size(); start += kBoxesPerRow) {
            std::size_t end = std::min(layer.size(), start + kBoxesPerRow);
            for (std::size_t k = start; k < end; ++k)
                placed.emplace_back(layer[k], ERPosition{kColumnPitch * static_cast<double>(k - start), y});
            y += kRowPitch;
        }
    }
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    LocalPositions positions;
    positions.nodes.reserve(placed.size());
    positions.at.reserve(placed.size());
    for (const auto& [node, p] : placed) {
        positions.nodes.push_back(node);
        positions.at.push_back(p);
    }
    return positions;
}

struct Size {
    double width = kBoxWidth;
    double height = kBoxHeight;
};

// Moves the component's top-left corner to (0, 0) and gives its size with the box allowance.
Size normalise(LocalPositions& positions) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    for (const auto& p : positions.at) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    double max_x = 0, max_y = 0;
    for (auto& p : positions.at) {
        p.x -= min_x;
        p.y -= min_y;
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    return Size{max_x + kBoxWidth, max_y + kBoxHeight};
}

LocalPositions layout_component(const std::vector<Node>& members, const Neighbours& neighbours,
                                std::vector<bool>& placed, OverlapPass overlap_pass) {
    if (members.size() == 1) return LocalPositions{{members.front()}, {ERPosition{0, 0}}};
    LocalPositions positions = grid_positions(build_layers(choose_root(members, neighbours), neighbours, placed));
    overlap_pass(positions.at);
    return positions;
}

struct PackingCursor {
    double x = kOrigin;
    double y = kOrigin;
    double row_height = 0;

    // The corner at which a component of `size` goes, wrapping first when it would pass the
    // wrap width (a component first in its row is never wrapped).
    ERPosition place(Size size) {
        if (x > kOrigin && x + size.width > kWrapWidth) {
            y += row_height + kPackingGap;
            x = kOrigin;
            row_height = 0;
        }
        ERPosition corner{x, y};
        x += size.width + kPackingGap;
        row_height = std::max(row_height, size.height);
        return corner;
    }
};

}  // namespace

void calculate_layout_with(std::vector<entities::ERTableNode>& tables,
                           const std::vector<entities::ERRelationship>& relationships, OverlapPass overlap_pass) {
    if (tables.empty()) return;
    Neighbours neighbours = build_neighbours(tables, relationships);
    std::vector<bool> placed(tables.size(), false);
    PackingCursor cursor;
    for (const auto& members : find_components(neighbours)) {
        LocalPositions positions = layout_component(members, neighbours, placed, overlap_pass);
        Size size = normalise(positions);
        ERPosition corner = cursor.place(size);
        for (std::size_t k = 0; k < positions.nodes.size(); ++k) {
            const ERPosition& p = positions.at[k];
            tables[positions.nodes[k]].position = ERPosition{corner.x + p.x, corner.y + p.y};
        }
    }
}

void calculate_layout(std::vector<entities::ERTableNode>& tables,
                      const std::vector<entities::ERRelationship>& relationships) {
    calculate_layout_with(tables, relationships, separate_overlaps);
}

}  // namespace zentrova::domain::services
