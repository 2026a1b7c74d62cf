// The table-columns map written straight to text against dump_json of its tree, byte for byte:
// every key of every column, in order, with nulls, enum labels and names that need escaping.
#include "domain/entities/catalog_text.hpp"

#include <gtest/gtest.h>

namespace zentrova::domain::entities {
namespace {

std::string written_form(const TableColumnsMap& columns) {
    std::string out = "prefix:";
    append_table_columns_json(out, columns);
    EXPECT_EQ(out.substr(0, 7), "prefix:");
    return out.substr(7);
}

TEST(TableColumnsText, MatchesTheTreeForm) {
    TableColumnsMap columns;
    EXPECT_EQ(written_form(columns), "{}");

    ColumnInfo id{"id", "integer", false, std::string("nextval('orders_id_seq'::regclass)"), true, true, std::nullopt, 1,
                  std::nullopt};
    ColumnInfo status{"status", "order_status", true, std::nullopt, false, false, std::string("the \"state\"\n"), 2,
                      std::vector<std::string>{"new", "paid", "ün\\ï"}};
    ColumnInfo odd{"c\x01\xff", "text[]", true, std::string(""), false, true, std::string(""), -7,
                   std::vector<std::string>{}};
    columns["public.orders"] = {id, status};
    columns["public.empty"] = {};
    columns["we\"ird.\xfe"] = {odd};
    const std::string text = written_form(columns);
    EXPECT_EQ(text, dump_json(Json(columns)));

    // The page reads every field of the record back.
    const Json read = Json::parse(text);
    EXPECT_EQ(read["public.orders"][1],
              Json::parse(R"({"name":"status","dataType":"order_status","isNullable":true,"defaultValue":null,)"
                          R"("isPrimaryKey":false,"isUnique":false,"comment":"the \"state\"\n","ordinalPosition":2,)"
                          R"("enumValues":["new","paid","ün\\ï"]})"));
    EXPECT_EQ(read["public.empty"], Json::array());
}

}  // namespace
}  // namespace zentrova::domain::entities
