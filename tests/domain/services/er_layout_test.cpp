// ER layout: component grouping, layers from the best-connected table, rows of four, packing
// with wrapping, and the tie-breaks that make it deterministic.
#include "domain/services/er_layout.hpp"

#include "domain/services/er_overlap.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <random>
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

// A key into t of schema "billing" is named "billing.t", which a table of this schema may be
// called too: it links only a node of the schema it names.
TEST(ErLayout, KeysLinkOnlyTablesOfTheSchemaTheyName) {
    struct Case {
        std::optional<std::string> to_schema;
        std::vector<ERPosition> expected;
    };
    for (const auto& c : {Case{std::string("billing"), {{80, 80}, {520, 80}}},
                          Case{std::string("public"), {{80, 430}, {80, 80}}},
                          Case{std::nullopt, {{80, 430}, {80, 80}}}}) {
        auto tables = nodes({"orders", "billing.accounts"});
        for (auto& t : tables) t.schema = "public";
        auto rels = links({{"orders", "billing.accounts"}});
        rels[0].to_schema = c.to_schema;
        calculate_layout(tables, rels);
        EXPECT_EQ(positions_of(tables), c.expected) << c.to_schema.value_or("(none)");
    }
}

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

// The overlap pass as first written: every pair, in order, every sweep. The grid pass must
// give exactly its positions.
void every_pair_pass(std::vector<ERPosition>& boxes) {
    for (int sweep = 0; sweep < kErOverlapSweeps; ++sweep) {
        bool moved = false;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                ERPosition& a = boxes[i];
                ERPosition& b = boxes[j];
                double dx = b.x - a.x;
                double dy = b.y - a.y;
                if (std::abs(dx) >= kErMinDistanceX || std::abs(dy) >= kErMinDistanceY) continue;
                moved = true;
                double ox = kErMinDistanceX - std::abs(dx);
                double oy = kErMinDistanceY - std::abs(dy);
                if (oy > ox) {
                    double s = ox * 0.5 + kErPushExtra;
                    if (dx < 0) s = -s;
                    a.x -= s;
                    b.x += s;
                } else {
                    double s = oy * 0.5 + kErPushExtra;
                    if (dy < 0) s = -s;
                    a.y -= s;
                    b.y += s;
                }
            }
        }
        if (!moved) break;
    }
}

// Grid rows and columns squeezed below the minimum distances, so that whole components
// overlap before either pass runs.
void squeeze(std::vector<ERPosition>& boxes) {
    for (auto& p : boxes) p = ERPosition{p.x * 0.55, p.y * 0.7};
}
void squeezed_grid_pass(std::vector<ERPosition>& boxes) {
    squeeze(boxes);
    separate_overlaps(boxes);
}
void squeezed_every_pair_pass(std::vector<ERPosition>& boxes) {
    squeeze(boxes);
    every_pair_pass(boxes);
}

// Exact comparison: positions are compared as the doubles they are.
void expect_same_boxes(const std::vector<ERPosition>& got, const std::vector<ERPosition>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].x, want[k].x) << "box " << k;
        ASSERT_EQ(got[k].y, want[k].y) << "box " << k;
    }
}

TEST(ErOverlapPass, MatchesTheEveryPairPassOnOverlappingBoxes) {
    struct Case {
        const char* name;
        std::size_t boxes;
        double width;   // boxes scattered over width x height
        double height;
        bool snap;      // on a coarse lattice, so that many pairs tie exactly on an axis
    };
    const Case cases[] = {
        {"two on one spot", 2, 0, 0, false},
        {"dense cluster", 60, 600, 600, false},
        {"crowded plane", 500, 6000, 6000, false},
        {"lattice with ties", 800, 8000, 8000, true},
        {"large sparse", 2000, 60000, 60000, false},
        {"large crowded", 2000, 20000, 20000, false},
        {"negative corner", 300, -4000, -4000, false},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uniform_real_distribution<double> x(std::min(0.0, c.width), std::max(0.0, c.width));
        std::uniform_real_distribution<double> y(std::min(0.0, c.height), std::max(0.0, c.height));
        std::vector<ERPosition> boxes;
        for (std::size_t k = 0; k < c.boxes; ++k) {
            ERPosition p{x(random), y(random)};
            if (c.snap) p = ERPosition{std::round(p.x / 140) * 140, std::round(p.y / 145) * 145};
            boxes.push_back(p);
        }
        auto want = boxes;
        every_pair_pass(want);
        ASSERT_NE(want, boxes) << "the case should overlap";
        separate_overlaps(boxes);
        expect_same_boxes(boxes, want);
    }
}

TEST(ErOverlapPass, LayoutOfRandomGraphsIsTheSameWithEitherPass) {
    std::mt19937 random(11);
    for (int tables_count : {2, 30, 300, 2000}) {
        for (bool squeezed : {false, true}) {
            SCOPED_TRACE(std::to_string(tables_count) + (squeezed ? " squeezed" : " grid"));
            std::vector<std::string> names;
            for (int i = 0; i < tables_count; ++i) names.push_back("t" + std::to_string(i));
            std::vector<Link> pairs;
            std::uniform_int_distribution<int> pick(0, tables_count - 1);
            for (int i = 0; i < tables_count * 2; ++i)
                if (random() % 3 != 0) pairs.push_back({names[pick(random)], names[pick(random)]});
            auto with_grid = nodes(names);
            auto with_pairs = nodes(names);
            calculate_layout_with(with_grid, links(pairs), squeezed ? squeezed_grid_pass : separate_overlaps);
            calculate_layout_with(with_pairs, links(pairs), squeezed ? squeezed_every_pair_pass : every_pair_pass);
            expect_same_boxes(positions_of(with_grid), positions_of(with_pairs));
            if (!squeezed) {
                auto plain = nodes(names);
                calculate_layout(plain, links(pairs));
                expect_same_boxes(positions_of(plain), positions_of(with_grid));
            }
        }
    }
}

}  // namespace
}  // namespace zentrova::domain::services
