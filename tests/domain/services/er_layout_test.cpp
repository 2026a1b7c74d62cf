// ER layout: component grouping, layers from the best-connected table, rows of four, packing
// with wrapping, and the tie-breaks that make it deterministic.
#include "domain/services/er_layout.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::domain::entities {
// Readable positions in failure messages.
void PrintTo(const ERPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace zentrova::domain::entities

namespace zentrova::domain::services {
namespace {

using entities::ERPosition;
using entities::ERRelationship;
using entities::ERTableNode;

struct Link {
    std::string from;
    std::string to;
};

std::vector<ERTableNode> nodes(const std::vector<std::string>& names) {
    std::vector<ERTableNode> out;
    for (const auto& name : names) {
        ERTableNode node;
        node.name = name;
        node.position = ERPosition{-1, -1};
        out.push_back(node);
    }
    return out;
}

std::vector<ERRelationship> links(const std::vector<Link>& pairs) {
    std::vector<ERRelationship> out;
    for (const auto& [from, to] : pairs) {
        ERRelationship rel;
        rel.id = from + "-" + to;
        rel.from_table = from;
        rel.to_table = to;
        out.push_back(rel);
    }
    return out;
}

std::vector<ERPosition> positions_of(const std::vector<ERTableNode>& tables) {
    std::vector<ERPosition> out;
    for (const auto& t : tables) out.push_back(t.position);
    return out;
}

std::vector<ERPosition> layout(const std::vector<std::string>& names, const std::vector<Link>& pairs) {
    auto tables = nodes(names);
    calculate_layout(tables, links(pairs));
    return positions_of(tables);
}

TEST(ErLayout, EmptyListIsLeftAlone) {
    std::vector<ERTableNode> tables;
    calculate_layout(tables, links({{"a", "b"}}));
    EXPECT_TRUE(tables.empty());
}

struct LayoutCase {
    const char* title;
    std::vector<std::string> names;
    std::vector<Link> links;
    std::vector<ERPosition> expected;  // in the order of `names`
};

class ErLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ErLayoutCases, PlacesEveryTable) {
    const auto& c = GetParam();
    EXPECT_EQ(layout(c.names, c.links), c.expected) << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErLayoutCases,
    ::testing::Values(
        LayoutCase{"one table", {"a"}, {}, {{80, 80}}},
        LayoutCase{"three unlinked tables keep list order", {"A", "B", "C"}, {}, {{80, 80}, {520, 80}, {960, 80}}},
        LayoutCase{"nine unlinked tables wrap after eight",
                   {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"},
                   {},
                   {{80, 80}, {520, 80}, {960, 80}, {1400, 80}, {1840, 80}, {2280, 80}, {2720, 80}, {3160, 80},
                    {80, 530}}},
        // Both have degree 1; the root tie goes to the member visited last.
        LayoutCase{"A references B", {"A", "B"}, {{"A", "B"}}, {{80, 430}, {80, 80}}},
        LayoutCase{"self-link forms a component of its own", {"U", "T"}, {{"T", "T"}}, {{520, 80}, {80, 80}}},
        LayoutCase{"hub with five leaves",
                   {"C", "L1", "L2", "L3", "L4", "L5"},
                   {{"L1", "C"}, {"L2", "C"}, {"C", "L3"}, {"L4", "C"}, {"L5", "C"}},
                   {{80, 80}, {80, 430}, {440, 430}, {800, 430}, {1160, 430}, {80, 780}}},
        LayoutCase{"relationship to a table not in the list is ignored",
                   {"a", "b"},
                   {{"a", "missing"}, {"missing", "b"}},
                   {{80, 80}, {520, 80}}},
        // The later "orders" takes the link; the earlier one is a table without links.
        LayoutCase{"duplicate names",
                   {"orders", "users", "orders"},
                   {{"users", "orders"}},
                   {{520, 80}, {80, 430}, {80, 80}}},
        LayoutCase{"repeated relationships count as one link",
                   {"a", "b", "c"},
                   {{"a", "b"}, {"b", "a"}, {"a", "b"}, {"b", "c"}},
                   // b has degree 2 and is the root; a and c form the second layer.
                   {{80, 430}, {80, 80}, {440, 430}}},
        // b and c tie at degree 2; the root is c, the member visited last.
        LayoutCase{"chain of four",
                   {"a", "b", "c", "d"},
                   {{"a", "b"}, {"b", "c"}, {"c", "d"}},
                   {{80, 780}, {80, 430}, {80, 80}, {440, 430}}},
        // Both components have three members; p's comes first because its hub p2 comes
        // before q1 in the node order, though q's leaves head the list.
        LayoutCase{"equal components keep discovery order",
                   {"q2", "q3", "p1", "p2", "q1", "p3"},
                   {{"p1", "p2"}, {"p2", "p3"}, {"q1", "q2"}, {"q1", "q3"}},
                   {{880, 430}, {1240, 430}, {80, 430}, {80, 80}, {880, 80}, {440, 430}}}),
    [](const auto& info) {
        std::string name;
        for (char ch : std::string(info.param.title)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ErLayout, ComponentsWrapAtTheWrapWidth) {
    // A hub with 12 leaves: one root row and three rows of four leaves, 3 × 360 + 240 = 1320
    // wide and 3 × 350 + 250 = 1300 high. Two fit in the first row; the third would end
    // past 3500 and starts a new row 200 below the first row's height.
    std::vector<std::string> names;
    std::vector<Link> pairs;
    for (int hub = 0; hub < 3; ++hub) {
        std::string h = "h" + std::to_string(hub);
        names.push_back(h);
        for (int leaf = 0; leaf < 12; ++leaf) {
            std::string l = h + "_l" + std::to_string(leaf);
            names.push_back(l);
            pairs.push_back({l, h});
        }
    }
    auto tables = nodes(names);
    calculate_layout(tables, links(pairs));
    std::map<std::string, ERPosition> at;
    for (const auto& t : tables) at[t.name] = t.position;
    EXPECT_EQ(at["h0"], (ERPosition{80, 80}));
    EXPECT_EQ(at["h0_l0"], (ERPosition{80, 430}));
    EXPECT_EQ(at["h0_l4"], (ERPosition{80, 780}));
    EXPECT_EQ(at["h1"], (ERPosition{1600, 80}));
    EXPECT_EQ(at["h2"], (ERPosition{80, 1580}));
    EXPECT_EQ(at["h2_l11"], (ERPosition{80 + 3 * 360, 1580 + 3 * 350}));
}

TEST(ErLayout, UnlinkedTablesFollowTheComponentsAndWrap) {
    std::vector<std::string> names{"hub", "a", "b", "c", "d"};
    for (int i = 0; i < 8; ++i) names.push_back("solo" + std::to_string(i));
    auto tables = nodes(names);
    calculate_layout(tables, links({{"a", "hub"}, {"b", "hub"}, {"c", "hub"}, {"d", "hub"}}));
    // The hub's component is 1320 wide and 600 high; four solos fit after it, the fifth
    // would end at 3600 and wraps.
    EXPECT_EQ(tables[0].position, (ERPosition{80, 80}));
    EXPECT_EQ(tables[4].position, (ERPosition{1160, 430}));
    EXPECT_EQ(tables[5].position, (ERPosition{1600, 80}));
    EXPECT_EQ(tables[8].position, (ERPosition{2920, 80}));
    EXPECT_EQ(tables[9].position, (ERPosition{80, 880}));
    EXPECT_EQ(tables[12].position, (ERPosition{1400, 880}));
}

TEST(ErLayout, PositionsAreDeterministicAndDistinct) {
    std::vector<std::string> names;
    std::vector<Link> pairs;
    for (int i = 0; i < 200; ++i) names.push_back("t" + std::to_string(i));
    for (int i = 1; i < 200; ++i) pairs.push_back({names[i], names[i / 3]});
    for (int i = 0; i < 200; i += 7) pairs.push_back({names[i], names[(i * i) % 200]});
    auto first = layout(names, pairs);
    EXPECT_EQ(layout(names, pairs), first);
    std::map<std::pair<double, double>, int> seen;
    for (const auto& p : first) {
        EXPECT_GE(p.x, 80);
        EXPECT_GE(p.y, 80);
        EXPECT_EQ(++seen[std::make_pair(p.x, p.y)], 1) << "two boxes at " << p.x << "," << p.y;
    }
}

TEST(ErLayout, OnlyPositionsChange) {
    auto tables = nodes({"a", "b"});
    tables[0].schema = "main";
    tables[0].primary_key = {"id"};
    auto rels = links({{"a", "b"}});
    auto before_rels = rels;
    calculate_layout(tables, rels);
    EXPECT_EQ(tables[0].schema, "main");
    EXPECT_EQ(tables[0].primary_key, std::vector<std::string>{"id"});
    EXPECT_EQ(rels, before_rels);
}

}  // namespace
}  // namespace zentrova::domain::services
