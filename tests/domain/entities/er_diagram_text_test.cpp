// The ER diagram written straight to text against dump_json of its tree, byte for byte.
#include "domain/entities/er_diagram_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova::domain::entities {
namespace {

// Starts with text already in the buffer to show that the writer appends and leaves what is there
// alone, then cuts off those 7 characters.
std::string written_form(const ERDiagramData& diagram) {
    std::string out = "prefix:";
    append_er_diagram_json(out, diagram);
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
}

TEST(ErDiagramText, MatchesTheTreeForm) {
    const double inf = std::numeric_limits<double>::infinity();
    ERDiagramData diagram;
    // An empty diagram first, where both lists have no elements.
    EXPECT_EQ(written_form(diagram), dump_json(Json(diagram)));

    ERTableNode plain{"orders", std::string("public"),
                      {{"id", "integer", false, true, false}, {"user_id", "integer", true, false, true}},
                      {"id"},
                      {80, 80}};
    // A quote, a newline and a byte that is not valid UTF-8 test the escaping; NaN and minus
    // infinity have no JSON number.
    ERTableNode odd{"we\"ird\n\xff", std::nullopt, {}, {}, {std::nan(""), -inf}};
    ERTableNode fractional{"ünï", std::string("s\\"), {{"c\x01", "text[]", true, true, true}}, {"a", "b\xfe"},
                           {80.5, -0.0}};
    // The last table has an empty schema, which differs from none, and positions near both ends of
    // the range of a double.
    diagram.tables = {plain, odd, fractional, ERTableNode{"huge", std::string(""), {}, {}, {1e300, 5e-324}}};
    diagram.relationships = {
        ERRelationship{"orders-fk", "fk", "orders", {"user_id"}, "users", {"id"}, std::string("CASCADE")},
        ERRelationship{"", "", "ünï", {}, "other.schema \"q\"", {"a", "b"}, std::nullopt, std::string("other")},
    };
    // Expected text comes from dump_json, so both writers must agree even on odd input.
    EXPECT_EQ(written_form(diagram), dump_json(Json(diagram)));
}

}  // namespace
}  // namespace zentrova::domain::entities
