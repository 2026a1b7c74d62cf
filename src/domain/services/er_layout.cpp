// The layout works on node numbers (positions in the caller's list) so that names are
// looked up once. Neighbour sets are ordered sets and component positions live in an ordered
// map: both are iterated in ascending node number, which is what makes the result
// reproducible for equal degrees.
#include "domain/services/er_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace zentrova::domain::services {

namespace {

using entities::ERPosition;

constexpr double kOrigin = 80;
constexpr double kColumnPitch = 360;
constexpr double kRowPitch = 350;
constexpr std::size_t kBoxesPerRow = 4;
constexpr double kMinDistanceX = 280;
constexpr double kMinDistanceY = 290;
constexpr double kPushExtra = 10;
constexpr int kOverlapSweeps = 30;
constexpr double kBoxWidth = 240;
constexpr double kBoxHeight = 250;
constexpr double kPackingGap = 200;
constexpr double kWrapWidth = 3500;

using Node = std::size_t;
using Neighbours = std::vector<std::set<Node>>;
using LocalPositions = std::map<Node, ERPosition>;

Neighbours build_neighbours(const std::vector<entities::ERTableNode>& tables,
                            const std::vector<entities::ERRelationship>& relationships) {
    std::unordered_map<std::string, Node> index;
    index.reserve(tables.size());
    for (Node n = 0; n < tables.size(); ++n) index[tables[n].name] = n;

    Neighbours neighbours(tables.size());
    for (const auto& rel : relationships) {
        auto from = index.find(rel.from_table);
        auto to = index.find(rel.to_table);
        if (from == index.end() || to == index.end()) continue;
        neighbours[from->second].insert(to->second);
        neighbours[to->second].insert(from->second);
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
std::vector<std::vector<Node>> build_layers(Node root, const Neighbours& neighbours) {
    std::vector<std::vector<Node>> layers;
    std::vector<bool> placed(neighbours.size(), false);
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
    LocalPositions positions;
    double y = 0;
    for (const auto& layer : layers) {
        for (std::size_t start = 0; start < layer.size(); start += kBoxesPerRow) {
            std::size_t end = std::min(layer.size(), start + kBoxesPerRow);
            for (std::size_t k = start; k < end; ++k)
                positions[layer[k]] = ERPosition{kColumnPitch * static_cast<double>(k - start), y};
            y += kRowPitch;
        }
    }
    return positions;
}

// Pushes overlapping boxes apart along the axis where they overlap least. The grid pitches
// exceed the minimum distances, so on grid input the first sweep finds nothing; the pass is
// kept so that the positions stay apart whatever the grid rules become.
void separate_overlaps(LocalPositions& positions) {
    std::vector<ERPosition*> boxes;
    boxes.reserve(positions.size());
    for (auto& [node, position] : positions) boxes.push_back(&position);

    for (int sweep = 0; sweep < kOverlapSweeps; ++sweep) {
        bool moved = false;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                ERPosition& a = *boxes[i];
                ERPosition& b = *boxes[j];
                double dx = b.x - a.x;
                double dy = b.y - a.y;
                if (std::abs(dx) >= kMinDistanceX || std::abs(dy) >= kMinDistanceY) continue;
                moved = true;
                double ox = kMinDistanceX - std::abs(dx);
                double oy = kMinDistanceY - std::abs(dy);
                if (oy > ox) {
                    double s = ox * 0.5 + kPushExtra;
                    if (dx < 0) s = -s;
                    a.x -= s;
                    b.x += s;
                } else {
                    double s = oy * 0.5 + kPushExtra;
                    if (dy < 0) s = -s;
                    a.y -= s;
                    b.y += s;
                }
            }
        }
        if (!moved) break;
    }
}

struct Size {
    double width = kBoxWidth;
    double height = kBoxHeight;
};

// Moves the component's top-left corner to (0, 0) and gives its size with the box allowance.
Size normalise(LocalPositions& positions) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    for (const auto& [node, p] : positions) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    double max_x = 0, max_y = 0;
    for (auto& [node, p] : positions) {
        p.x -= min_x;
        p.y -= min_y;
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    return Size{max_x + kBoxWidth, max_y + kBoxHeight};
}

LocalPositions layout_component(const std::vector<Node>& members, const Neighbours& neighbours) {
    if (members.size() == 1) return LocalPositions{{members.front(), ERPosition{0, 0}}};
    LocalPositions positions = grid_positions(build_layers(choose_root(members, neighbours), neighbours));
    separate_overlaps(positions);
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

void calculate_layout(std::vector<entities::ERTableNode>& tables,
                      const std::vector<entities::ERRelationship>& relationships) {
    if (tables.empty()) return;
    Neighbours neighbours = build_neighbours(tables, relationships);
    PackingCursor cursor;
    for (const auto& members : find_components(neighbours)) {
        LocalPositions positions = layout_component(members, neighbours);
        Size size = normalise(positions);
        ERPosition corner = cursor.place(size);
        for (const auto& [node, p] : positions) tables[node].position = ERPosition{corner.x + p.x, corner.y + p.y};
    }
}

}  // namespace zentrova::domain::services
