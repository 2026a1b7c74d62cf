// The one-pass reader of libpg_query's JSON: it must read every tree the library writes as a
// general JSON parser reads it, strings with escapes included, and answer the gate's questions
// of a tree (its field names anywhere, its calls in the order of the text) alike.
#include "infrastructure/database/pg_json_tree.hpp"
#include "infrastructure/database/pg_parser.hpp"

#include "support/fixture_cases.hpp"

#include <gtest/gtest.h>

#include <pg_query.h>

#include <string>
#include <vector>

using namespace zentrova;
using infrastructure::database::parse_plpgsql_function;
using infrastructure::database::parse_postgres;
using infrastructure::database::PgJson;
using infrastructure::database::PgJsonTree;

// The library's setting of the thread that parses (pg_parser.cpp).
extern "C" __thread bool standard_conforming_strings;

namespace {

// The library's whole output for a text, as it writes it.
std::string library_json(const std::string& text) {
    PgQueryParseResult result = pg_query_parse(text.c_str());
    std::string json = result.error ? std::string() : std::string(result.parse_tree);
    pg_query_free_parse_result(result);
    return json;
}

// A tree as a JSON value whose objects' fields compare whatever their order.
nlohmann::json sorted(const PgJson& node) { return nlohmann::json::parse(node.to_json().dump()); }

TEST(PgJsonTree, ReadsEveryTreeOfTheCaseTablesAsAGeneralParserDoes) {
    std::size_t read = 0;
    std::vector<std::string> texts = {
        // Escapes the library writes: quotes, backslashes, control characters, and text that
        // is not ASCII, which it leaves as it is.
        "SELECT E'a\"b\\\\c\\n\\t\\r\\b\\f\\x01', 'caf\xC3\xA9 \xF0\x9F\x98\x80', U&'\\0041'",
        "SELECT 1.5, -2, 9223372036854775807, true, NULL, ARRAY[]::int[]",
        "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$BEGIN RETURN 1; END$$",
    };
    for (const auto& item : test_support::fixture_cases("safety/sql_risk_cases.json"))
        if (item["engine"] != "sqlite") texts.push_back(item["text"]);
    for (const auto& text : texts) {
        const std::string json = library_json(text);
        if (json.empty()) continue;
        auto tree = PgJsonTree::read(json);
        ASSERT_TRUE(tree) << text;
        EXPECT_EQ(sorted(tree->root()), nlohmann::json::parse(json)) << text;
        ++read;
    }
    EXPECT_GT(read, 250u);
    // PL/pgSQL's own parser writes its trees alike.
    auto functions = parse_plpgsql_function(
        "CREATE FUNCTION f() RETURNS void LANGUAGE plpgsql AS $$BEGIN RAISE NOTICE 'a\"b\\c'; END$$");
    ASSERT_TRUE(functions);
    auto tree = PgJsonTree::read_owned(*functions);
    ASSERT_TRUE(tree);
    EXPECT_EQ(sorted(tree->root()), nlohmann::json::parse(*functions));
}

TEST(PgJsonTree, RefusesWhatIsNotOneJsonValue) {
    for (const char* text :
         {"", "{", "{\"a\":}", "{\"a\":1,}", "[1 2]", "{\"a\":1} x", "\"\\q\"", "\"\\ud800\"", "tru"})
        EXPECT_FALSE(PgJsonTree::read(text)) << text;
    EXPECT_TRUE(PgJsonTree::read(" {\"a\": [1, {}, []], \"b\": \"\\ud83d\\ude00\"} "));
}

TEST(PgJsonTree, FieldsAreInTheOrderOfTheirNamesAndMissingOnesAreNull) {
    auto tree = PgJsonTree::read(R"({"z": 1, "a": {"y": "s", "b": true}, "m": [3, 4]})");
    ASSERT_TRUE(tree);
    const PgJson root = tree->root();
    std::vector<std::string> keys;
    for (const auto& [key, value] : root.items()) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(root["a"].value("y", ""), "s");
    EXPECT_TRUE(root["a"].value("b", false));
    EXPECT_EQ(root.value("z", 0), 1);
    EXPECT_EQ(root["m"].size(), 2u);
    EXPECT_EQ(root["m"].back().integer(), 4);
    EXPECT_TRUE(root["nothing"]["deeper"].is_null());
    EXPECT_EQ(root.value("a", "fallback"), "fallback");  // of another type
    EXPECT_EQ(root.dump("z"), R"({"a":{"b":true,"y":"s"},"m":[3,4]})");
}

TEST(PgJsonTree, NamesItsFieldsAnywhereAndItsCallsInTheOrderOfTheText) {
    auto parse = parse_postgres("SELECT b(c(1)) FROM t WHERE a(2) AND x.y = 1", true);
    ASSERT_EQ(parse.statements.size(), 1u);
    const PgJsonTree tree = parse.statements.front().tree();
    EXPECT_TRUE(tree.mentions({"ColumnRef"}));
    EXPECT_TRUE(tree.mentions({"nothing", "whereClause"}));
    EXPECT_FALSE(tree.mentions({"DeleteStmt", "sval_"}));
    std::vector<std::string> calls;
    for (const PgJson& call : tree.function_calls())
        calls.emplace_back(call["funcname"].back()["String"].value("sval", ""));
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "c", "a"}));
}

}  // namespace

namespace {

// The tree with every "location" moved by `shift`.
nlohmann::json shifted(nlohmann::json node, std::int64_t shift) {
    if (node.is_object()) {
        for (auto& [key, value] : node.items())
            value = key == "location" && value.is_number_integer() ? nlohmann::json(value.get<std::int64_t>() + shift)
                                                                    : shifted(value, shift);
    } else if (node.is_array()) {
        for (auto& item : node) item = shifted(item, shift);
    }
    return node;
}

// A script of several pieces whose statements hold ";" where no statement ends: in strings,
// comments, dollar quotes, a rule's actions and BEGIN ATOMIC bodies, some long enough to span
// where a piece would end.
std::string long_script() {
    std::string script;
    for (int n = 0; script.size() < 400 * 1024; ++n) {
        const std::string i = std::to_string(n);
        script += "SELECT 'a;" + i + "' /* ; */ -- ;\n;\n";
        script += "CREATE RULE r" + i + " AS ON INSERT TO t DO ALSO (DELETE FROM u; INSERT INTO v VALUES (1));\n";
        script += "CREATE FUNCTION f" + i + "() RETURNS int LANGUAGE plpgsql AS $$BEGIN PERFORM 1; RETURN 1; END$$;\n";
        script += "CREATE FUNCTION g" + i + "(a varchar(10)) RETURNS int BEGIN ATOMIC";
        for (int k = 0; k < (n % 40 == 0 ? 400 : 3); ++k) script += " SELECT " + std::to_string(k) + ";";
        script += " END;\n;;\nUPDATE t SET c = 1 WHERE id = " + i + ";\n";
    }
    return script + "SELECT 'the end'";
}

void expect_pieces_read_as_whole(const std::string& script, bool standard_strings) {
    standard_conforming_strings = standard_strings;
    const auto whole = nlohmann::json::parse(library_json(script))["stmts"];
    standard_conforming_strings = true;
    const auto parse = parse_postgres(script, standard_strings);
    ASSERT_FALSE(parse.error);
    ASSERT_EQ(parse.statements.size(), whole.size());
    std::size_t from_pieces = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto& statement = parse.statements[i];
        const auto& expected = whole[i];
        const std::size_t location = expected.value("stmt_location", 0);
        const std::size_t length = expected.value("stmt_len", 0);
        const std::string text(length ? script.substr(location, length) : script.substr(location));
        EXPECT_EQ(statement.text, text.substr(text.find_first_not_of(" \n"), text.find_last_not_of(" \n") -
                                                                                 text.find_first_not_of(" \n") + 1));
        EXPECT_EQ(shifted(sorted(statement.tree().root()), static_cast<std::int64_t>(statement.offset)),
                  expected["stmt"])
            << statement.text;
        from_pieces += statement.offset > 0;
    }
    EXPECT_GT(from_pieces, whole.size() / 2);
}

TEST(PgJsonTree, ALongScriptParsedInPiecesReadsAsParsedWhole) {
    const std::string script = long_script();
    expect_pieces_read_as_whole(script, true);
    // With backslashes read as escapes, a quote after one does not end the string.
    std::string escaped;
    while (escaped.size() < 150 * 1024) escaped += "SELECT 'a\\'; DELETE FROM t; --';\nUPDATE t SET c = E'\\'';\n";
    expect_pieces_read_as_whole(escaped, false);
    // A text that does not parse is refused as a whole, wherever its fault is.
    EXPECT_TRUE(parse_postgres(script + "; SELEC 1", true).error);
    EXPECT_TRUE(parse_postgres("SELEC 1; " + script, true).error);
}

}  // namespace
