// The layout works on node numbers (positions in the caller's list) so that names are
// looked up once. Neighbour lists are sorted without repeats and a component's positions are
// kept in ascending node number: both are iterated in that order, which is what makes the
// result reproducible for equal degrees. Every step is linear in the tables and relationships
// (the sorts by degree and by size are counting sorts) and works in a few flat arrays made
// once per call, since a schema of tens of thousands of tables no longer fits in the caches
// and pays for every scattered read; the overlap pass has its own grid (er_overlap).
#include "domain/services/er_layout.hpp"

#include "domain/services/er_graph.hpp"
#include "domain/services/er_overlap.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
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

using Node = ErNode;

// Lists of nodes laid end to end: list k is items[starts[k]] up to items[starts[k + 1]].
struct NodeLists {
    std::vector<std::size_t> starts{0};
    std::vector<Node> items;

    std::size_t count() const { return starts.size() - 1; }
    std::span<const Node> operator[](std::size_t k) const {
        return {items.data() + starts[k], items.data() + starts[k + 1]};
    }
    void close() { starts.push_back(items.size()); }
};

// Stable order by a key, highest first, for keys up to `largest`: a counting sort.
template <typename Key>
std::vector<std::size_t> descending_order(std::size_t count, std::size_t largest, Key key) {
    std::vector<std::size_t> from(largest + 2, 0);
    for (std::size_t i = 0; i < count; ++i) ++from[largest - key(i) + 1];
    for (std::size_t k = 1; k < from.size(); ++k) from[k] += from[k - 1];
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[from[largest - key(i)]++] = i;
    return order;
}

// Highest degree first; equal degrees keep the order they came in. Children lists are short,
// where insertion sort is the fastest stable sort and allocates nothing.
void sort_by_degree(std::vector<Node>& nodes, const ErGraph& graph) {
    auto higher = [&](Node a, Node b) { return graph.degree(a) > graph.degree(b); };
    if (nodes.size() > 32) {
        std::stable_sort(nodes.begin(), nodes.end(), higher);
        return;
    }
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        Node node = nodes[i];
        std::size_t j = i;
        for (; j > 0 && higher(node, nodes[j - 1]); --j) nodes[j] = nodes[j - 1];
        nodes[j] = node;
    }
}

// The components, largest first (equal sizes in the order found), each member list in the
// order its members were first visited.
NodeLists find_components(const ErGraph& graph) {
    std::size_t largest_degree = 0;
    for (Node n = 0; n < graph.size(); ++n) largest_degree = std::max(largest_degree, graph.degree(n));
    std::vector<std::size_t> order =
        descending_order(graph.size(), largest_degree, [&](std::size_t n) { return graph.degree(static_cast<Node>(n)); });

    std::vector<bool> visited(graph.size(), false);
    NodeLists found;
    found.items.reserve(graph.size());
    std::vector<Node> queue;
    for (std::size_t start : order) {
        if (visited[start]) continue;
        queue.assign(1, static_cast<Node>(start));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            Node node = queue[head];
            if (visited[node]) continue;
            visited[node] = true;
            found.items.push_back(node);
            for (Node next : graph[node])
                if (!visited[next]) queue.push_back(next);
        }
        found.close();
    }

    std::vector<std::size_t> by_size =
        descending_order(found.count(), graph.size(), [&](std::size_t k) { return found[k].size(); });
    NodeLists sorted;
    sorted.items.reserve(found.items.size());
    for (std::size_t k : by_size) {
        auto members = found[k];
        sorted.items.insert(sorted.items.end(), members.begin(), members.end());
        sorted.close();
    }
    return sorted;
}

// Each component's members in ascending node number, in one pass over the nodes.
NodeLists ascending_members(const NodeLists& components, std::size_t node_count) {
    std::vector<std::size_t> component_of(node_count);
    for (std::size_t k = 0; k < components.count(); ++k)
        for (Node n : components[k]) component_of[n] = k;
    NodeLists ascending;
    ascending.starts = components.starts;
    ascending.items.resize(node_count);
    std::vector<std::size_t> next(components.starts.begin(), components.starts.end() - 1);
    for (Node n = 0; n < node_count; ++n) ascending.items[next[component_of[n]]++] = n;
    return ascending;
}

// Every neighbour of a member is a member, so the degree inside the component is the
// node's degree. Ties go to the member visited last.
Node choose_root(std::span<const Node> members, const ErGraph& graph) {
    Node root = members.front();
    for (Node m : members)
        if (graph.degree(m) >= graph.degree(root)) root = m;
    return root;
}

// Work space of the layer search, kept from one component to the next. `placed` is shared by
// all components (a component's search never reaches another's nodes), so that a diagram of
// many small components is not quadratic in clearing it.
struct LayerSearch {
    explicit LayerSearch(std::size_t node_count) : placed(node_count, false) {}
    std::vector<bool> placed;
    std::vector<std::pair<Node, std::uint32_t>> queue;  // node and depth
    std::vector<Node> children;
    NodeLists layers;
};

// Breadth-first layers from the root; a node queued twice lands in the layer of its first
// removal, which is its distance from the root.
const NodeLists& build_layers(Node root, const ErGraph& graph, LayerSearch& search) {
    NodeLists& layers = search.layers;
    layers.starts.assign(1, 0);
    layers.items.clear();
    search.queue.assign(1, {root, 0});
    for (std::size_t head = 0; head < search.queue.size(); ++head) {
        auto [node, depth] = search.queue[head];
        if (search.placed[node]) continue;
        search.placed[node] = true;
        // Breadth first: depths come in order, so a new depth closes the layer before it.
        while (layers.count() < depth) layers.close();
        layers.items.push_back(node);

        search.children.clear();
        for (Node next : graph[node])
            if (!search.placed[next]) search.children.push_back(next);
        sort_by_degree(search.children, graph);
        for (Node child : search.children) search.queue.emplace_back(child, depth + 1);
    }
    layers.close();
    return layers;
}

// Each run of at most four nodes of a layer is a row of its own.
void grid_positions(const NodeLists& layers, std::vector<ERPosition>& local) {
    double y = 0;
    for (std::size_t d = 0; d < layers.count(); ++d) {
        auto layer = layers[d];
        for (std::size_t start = 0; start < layer.size(); start += kBoxesPerRow) {
            std::size_t end = std::min(layer.size(), start + kBoxesPerRow);
            for (std::size_t k = start; k < end; ++k)
                local[layer[k]] = ERPosition{kColumnPitch * static_cast<double>(k - start), y};
            y += kRowPitch;
        }
    }
}

struct Size {
    double width = kBoxWidth;
    double height = kBoxHeight;
};

// Moves the component's top-left corner to (0, 0) and gives its size with the box allowance.
Size normalise(std::vector<ERPosition>& positions) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    for (const auto& p : positions) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    double max_x = 0, max_y = 0;
    for (auto& p : positions) {
        p.x -= min_x;
        p.y -= min_y;
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    return Size{max_x + kBoxWidth, max_y + kBoxHeight};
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
    ErGraph graph(tables, relationships);
    NodeLists components = find_components(graph);
    NodeLists ascending = ascending_members(components, tables.size());
    LayerSearch search(tables.size());
    std::vector<ERPosition> local(tables.size());
    std::vector<ERPosition> positions;
    PackingCursor cursor;
    for (std::size_t k = 0; k < components.count(); ++k) {
        auto members = components[k];
        auto in_order = ascending[k];
        if (members.size() == 1) {
            positions.assign(1, ERPosition{0, 0});
        } else {
            grid_positions(build_layers(choose_root(members, graph), graph, search), local);
            positions.clear();
            for (Node n : in_order) positions.push_back(local[n]);
            overlap_pass(positions);
        }
        ERPosition corner = cursor.place(normalise(positions));
        for (std::size_t i = 0; i < in_order.size(); ++i)
            tables[in_order[i]].position = ERPosition{corner.x + positions[i].x, corner.y + positions[i].y};
    }
}

void calculate_layout(std::vector<entities::ERTableNode>& tables,
                      const std::vector<entities::ERRelationship>& relationships) {
    calculate_layout_with(tables, relationships, separate_overlaps);
}

}  // namespace zentrova::domain::services
