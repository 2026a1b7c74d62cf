#include "infrastructure/database/pg_words_by_tree.hpp"

#include "domain/services/statement_effects.hpp"

#include <array>
#include <string>
#include <utility>

namespace zentrova::infrastructure::database {

using domain::services::Effect;
using domain::services::grade_of;
using domain::services::PreparedGrades;
using domain::services::QueryAnalysis;
using domain::services::StatementEffect;

namespace {

// Deeper than an EXPLAIN ANALYZE of an EXPLAIN ANALYZE ... is ever written.
constexpr int kMaxDepth = 32;

// How often `word` (lower case) stands in an ASCII text, in any case: where a keyword the rules
// look for might stand as a name or a string the tree reads otherwise, the words are read.
std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < word.size() && (text[i + j] | 0x20) == word[j]) ++j;
        if (j == word.size()) ++count;
    }
    return count;
}

bool mentions_word(std::string_view text, std::string_view word) { return occurrences(text, word) > 0; }

// Names as the words read them: each part as the server folds it, joined with ".".
std::string joined(const ParseTree& names) {
    std::string out;
    for (const auto& item : names) {
        if (!item.contains("String")) return {};
        if (!out.empty()) out += '.';
        out += item["String"].value("sval", "");
    }
    return out;
}

// The first object a DROP names: a name, a list of them, a type's or a routine's.
std::string first_object_name(const ParseTree& objects, bool last_part_only) {
    if (!objects.is_array() || objects.empty()) return {};
    const ParseTree object = objects[0];
    if (object.contains("String")) return object["String"].value("sval", "");
    ParseTree names;
    if (object.contains("List")) names = object["List"]["items"];
    else if (object.contains("TypeName")) names = object["TypeName"]["names"];
    else if (object.contains("ObjectWithArgs")) names = object["ObjectWithArgs"]["objname"];
    if (!names.is_array() || names.empty()) return {};
    if (last_part_only) return names.back().contains("String") ? names.back()["String"].value("sval", "") : "";
    return joined(names);
}

// The kinds of DROP the rules grade by their own row, and those they name by the words of
// the kind. Left out: kinds whose words the tree does not keep (ROLE, USER and GROUP;
// PROCEDURAL LANGUAGE) and those whose first name the words read elsewhere than the tree
// (an operator, its class or family, a transform, a user mapping).
constexpr std::array<std::pair<std::string_view, StatementEffect>, 7> kOwnRows = {{
    {"OBJECT_INDEX", StatementEffect::drops_index},
    {"OBJECT_VIEW", StatementEffect::drops_view},
    {"OBJECT_FUNCTION", StatementEffect::drops_function},
    {"OBJECT_PROCEDURE", StatementEffect::drops_procedure},
    {"OBJECT_TRIGGER", StatementEffect::drops_trigger},
    {"OBJECT_SEQUENCE", StatementEffect::drops_sequence},
    {"OBJECT_TYPE", StatementEffect::drops_type},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kNamedKinds = {{
    {"OBJECT_MATVIEW", "MATERIALIZED VIEW"},
    {"OBJECT_FOREIGN_TABLE", "FOREIGN TABLE"},
    {"OBJECT_FDW", "FOREIGN DATA WRAPPER"},
    {"OBJECT_FOREIGN_SERVER", "SERVER"},
    {"OBJECT_EVENT_TRIGGER", "EVENT TRIGGER"},
    {"OBJECT_ACCESS_METHOD", "ACCESS METHOD"},
    {"OBJECT_TSCONFIGURATION", "TEXT SEARCH CONFIGURATION"},
    {"OBJECT_TSDICTIONARY", "TEXT SEARCH DICTIONARY"},
    {"OBJECT_TSPARSER", "TEXT SEARCH PARSER"},
    {"OBJECT_TSTEMPLATE", "TEXT SEARCH TEMPLATE"},
    {"OBJECT_EXTENSION", "EXTENSION"},
    {"OBJECT_COLLATION", "COLLATION"},
    {"OBJECT_CONVERSION", "CONVERSION"},
    {"OBJECT_DOMAIN", "DOMAIN"},
    {"OBJECT_PUBLICATION", "PUBLICATION"},
    {"OBJECT_STATISTIC_EXT", "STATISTICS"},
    {"OBJECT_AGGREGATE", "AGGREGATE"},
    {"OBJECT_ROUTINE", "ROUTINE"},
    {"OBJECT_POLICY", "POLICY"},  // POLICY p ON t: the policy's name is the last part
    {"OBJECT_RULE", "RULE"},      // as RULE r ON t
    {"OBJECT_CAST", "CAST"},      // CAST (a AS b): no name
}};

QueryAnalysis named_drop(std::string kind, std::string name) {
    Effect effect{name.empty() ? StatementEffect::drops_object : StatementEffect::drops_named_object};
    effect.operation = "DROP " + kind;
    effect.object_kind = std::move(kind);
    effect.name = std::move(name);
    return grade_of(effect);
}

std::optional<QueryAnalysis> drop_grade(const ParseTree& root, std::string_view text) {
    if (root.contains("DropdbStmt")) return grade_of(StatementEffect::drops_database);
    if (root.contains("DropOwnedStmt")) return grade_of(StatementEffect::drops_owned);
    const ParseTree node = root.contains("DropStmt")             ? root["DropStmt"]
                           : root.contains("DropTableSpaceStmt")  ? root["DropTableSpaceStmt"]
                           : root.contains("DropSubscriptionStmt") ? root["DropSubscriptionStmt"]
                                                                   : ParseTree();
    if (!node.is_object()) return std::nullopt;
    // The words take CASCADE and IF EXISTS wherever they stand, a name so spelt included.
    const bool cascade = node.value("behavior", "") == "DROP_CASCADE";
    const bool if_exists = node.value("missing_ok", false);
    if ((!cascade && mentions_word(text, "cascade")) || (!if_exists && mentions_word(text, "exists")))
        return std::nullopt;
    // DROP TABLESPACE begins with the words of DROP TABLE, and reads as it does.
    if (root.contains("DropTableSpaceStmt")) {
        Effect effect{StatementEffect::drops_table};
        effect.without_if_exists = !if_exists;
        return grade_of(effect);
    }
    if (root.contains("DropSubscriptionStmt"))
        return text.find('&') == std::string_view::npos ? std::optional(named_drop("SUBSCRIPTION", node.value("subname", "")))
                                                        : std::nullopt;
    const std::string type = node.value("removeType", "");
    if (type == "OBJECT_SCHEMA")
        return grade_of(cascade ? StatementEffect::drops_schema_cascade : StatementEffect::drops_schema);
    if (type == "OBJECT_TABLE") {
        Effect effect{StatementEffect::drops_table};
        effect.cascade = cascade;
        effect.without_if_exists = !if_exists;
        return grade_of(effect);
    }
    for (const auto& [name, effect_kind] : kOwnRows)
        if (type == name) {
            Effect effect{effect_kind};
            effect.cascade = cascade;
            return grade_of(effect);
        }
    // U&"..." names: the words keep the escapes the tree has read.
    if (text.find('&') != std::string_view::npos) return std::nullopt;
    for (const auto& [name, kind] : kNamedKinds)
        if (type == name) {
            const bool last_part = kind == "POLICY" || kind == "RULE";
            return named_drop(std::string(kind),
                              kind == "CAST" ? std::string() : first_object_name(node["objects"], last_part));
        }
    return std::nullopt;
}

// ALTER TABLE: a dropped column or constraint among its actions; any other action only
// changes the table.
std::optional<QueryAnalysis> alter_table_grade(const ParseTree& node) {
    if (node.value("objtype", "") != "OBJECT_TABLE") return std::nullopt;
    bool column = false;
    bool constraint = false;
    for (const auto& item : node["cmds"]) {
        const std::string subtype = item["AlterTableCmd"].value("subtype", "");
        column = column || subtype == "AT_DropColumn";
        constraint = constraint || subtype == "AT_DropConstraint";
    }
    if (column) return grade_of(StatementEffect::drops_column);
    if (constraint) return grade_of(StatementEffect::drops_constraint);
    return grade_of(StatementEffect::alters_table);
}

// MERGE, as the gravest action among its WHEN clauses.
std::optional<QueryAnalysis> merge_grade(const ParseTree& node, std::string_view text) {
    bool deletes = false;
    bool updates = false;
    bool inserts = false;
    for (const auto& item : node["mergeWhenClauses"]) {
        const std::string command = item["MergeWhenClause"].value("commandType", "");
        deletes = deletes || command == "CMD_DELETE";
        updates = updates || command == "CMD_UPDATE";
        inserts = inserts || command == "CMD_INSERT" || command == "CMD_NOTHING";
    }
    if (deletes) return grade_of(StatementEffect::merge_removes_rows);
    if (updates) return grade_of(StatementEffect::merge_changes_rows);
    // UPDATE is no reserved word: a column so named after a THEN reads as the action to the words.
    if (!inserts || mentions_word(text, "update")) return std::nullopt;
    return grade_of(StatementEffect::inserts);
}

std::optional<QueryAnalysis> statement_words(const ParseTree& root, const PgJsonTree& tree, std::string_view text,
                                             const PreparedGrades& prepared, int depth);

// COPY: out to the client is a read; in, to a server file and through a program are not.
std::optional<QueryAnalysis> copy_grade(const ParseTree& node, std::string_view text) {
    if (node.value("is_program", false)) return grade_of(StatementEffect::runs_server_program);
    if (node.value("is_from", false)) return grade_of(StatementEffect::copies_in);
    // A query other than a SELECT is graded as its own statement by the words.
    if (node.contains("query") && !node["query"].contains("SelectStmt")) return std::nullopt;
    if (node.contains("filename")) return grade_of(StatementEffect::copies_to_server_file);
    // TO STDIN reads as a file to the words.
    if (mentions_word(text, "stdin")) return std::nullopt;
    return QueryAnalysis::safe();
}

// EXPLAIN runs its statement only with ANALYZE. The words read ANALYZE false, off, no and 0
// as off and anything else, a string included, as on.
std::optional<QueryAnalysis> explain_grade(const ParseTree& node, const PgJsonTree& tree, std::string_view text,
                                           const PreparedGrades& prepared, int depth) {
    bool analyze = false;
    std::size_t analyze_options = 0;
    for (const auto& item : node["options"]) {
        const ParseTree option = item["DefElem"];
        if (option.value("defname", "") != "analyze") continue;
        ++analyze_options;
        const ParseTree arg = option["arg"];
        bool on = true;
        if (arg.contains("Integer")) {
            if (arg["Integer"].value("ival", 0) == 0) return std::nullopt;  // 0 and 00 read apart
        } else if (arg.contains("String")) {
            const std::string value = arg["String"].value("sval", "");
            if (value == "false" || value == "off" || value == "no") {
                // 'off' and "off" read as on.
                if (text.find_first_of("'\"") != std::string_view::npos) return std::nullopt;
                on = false;
            }
        }
        analyze = analyze || on;
    }
    // ANALYZE as an option's value or a name among the options reads as the option.
    if (occurrences(text, "analy") > analyze_options) return std::nullopt;
    if (!analyze) return QueryAnalysis::safe();
    auto inner = statement_words(node["query"], tree, text, prepared, depth + 1);
    if (!inner) return std::nullopt;
    if (inner->risk_level == domain::services::QueryRiskLevel::safe) return QueryAnalysis::safe();
    return inner;
}

// The statement kinds CREATE begins that the rules let pass, unless made OR REPLACE: their
// words name no effect of their own (what a new role is given, or what a schema's elements
// do, the tree grades itself).
constexpr std::string_view kPlainCreations[] = {
    "ViewStmt", "CreateSchemaStmt", "CreateSeqStmt", "CompositeTypeStmt", "CreateEnumStmt", "CreateRangeStmt",
    "DefineStmt", "CreateDomainStmt", "CreateExtensionStmt", "CreateRoleStmt", "CreateTableAsStmt",
    "CreatedbStmt", "CreateTableSpaceStmt", "CreateForeignTableStmt", "CreateFdwStmt", "CreateForeignServerStmt",
    "CreateUserMappingStmt", "CreateCastStmt", "CreateConversionStmt", "CreateOpClassStmt", "CreateOpFamilyStmt",
    "CreateStatsStmt", "CreatePLangStmt", "CreateAmStmt", "CreateTransformStmt"};

// A rule's own grade, or that of its gravest action where graver (the first of equal ones).
std::optional<QueryAnalysis> rule_grade(const ParseTree& node, const PgJsonTree& tree, std::string_view text,
                                        const PreparedGrades& prepared, int depth) {
    QueryAnalysis own = grade_of(node.value("replace", false) ? StatementEffect::creates_or_replaces
                                                              : StatementEffect::creates_rule);
    std::optional<QueryAnalysis> gravest;
    for (const auto& action : node["actions"]) {
        auto grade = statement_words(action, tree, text, prepared, depth + 1);
        if (!grade) return std::nullopt;
        if (!gravest || grade->risk_level > gravest->risk_level) gravest = std::move(grade);
    }
    return gravest && gravest->risk_level > own.risk_level ? std::move(*gravest) : own;
}

// CREATE: OR REPLACE, a trigger, rule, policy, publication FOR tables or subscription, or one
// of the kinds that change nothing that exists.
std::optional<QueryAnalysis> create_grade(const ParseTree& root, const PgJsonTree& tree, std::string_view text,
                                          const PreparedGrades& prepared, int depth) {
    if (root.contains("RuleStmt")) return rule_grade(root["RuleStmt"], tree, text, prepared, depth);
    if (root.contains("CreateTrigStmt") || root.contains("CreateEventTrigStmt")) {
        // The words read a statement after a BEGIN as a trigger's action, as SQLite writes one.
        if (mentions_word(text, "begin")) return std::nullopt;
        return grade_of(root.contains("CreateTrigStmt") && root["CreateTrigStmt"].value("replace", false)
                            ? StatementEffect::creates_or_replaces
                            : StatementEffect::creates_trigger);
    }
    if (root.contains("CreatePolicyStmt")) return grade_of(StatementEffect::creates_policy);
    if (root.contains("CreateSubscriptionStmt")) return grade_of(StatementEffect::creates_subscription);
    if (root.contains("CreatePublicationStmt")) {
        const ParseTree node = root["CreatePublicationStmt"];
        const bool offers = node.value("for_all_tables", false) || !node["pubobjects"].empty();
        return offers ? grade_of(StatementEffect::creates_publication) : QueryAnalysis::safe();
    }
    for (auto kind : kPlainCreations)
        if (root.contains(kind))
            return root[kind].value("replace", false) ? grade_of(StatementEffect::creates_or_replaces)
                                                      : QueryAnalysis::safe();
    return std::nullopt;
}

std::optional<QueryAnalysis> statement_words(const ParseTree& root, const PgJsonTree& tree, std::string_view text,
                                             const PreparedGrades& prepared, int depth) {
    if (depth > kMaxDepth || !root.is_object() || root.size() != 1) return std::nullopt;
    if (root.contains("SelectStmt")) return QueryAnalysis::safe();
    if (root.contains("CreateStmt") || root.contains("IndexStmt")) return QueryAnalysis::safe();
    if (root.contains("CreateFunctionStmt"))
        return root["CreateFunctionStmt"].value("replace", false) ? grade_of(StatementEffect::creates_or_replaces)
                                                                   : QueryAnalysis::safe();
    if (root.contains("InsertStmt")) {
        const ParseTree conflict = root["InsertStmt"]["onConflictClause"];
        return grade_of(conflict.contains("OnConflictClause") &&
                                conflict["OnConflictClause"].value("action", "") == "ONCONFLICT_UPDATE"
                            ? StatementEffect::upserts_rows
                            : StatementEffect::inserts);
    }
    if (root.contains("UpdateStmt"))
        return grade_of(root["UpdateStmt"].contains("whereClause") ? StatementEffect::changes_filtered_rows
                                                                   : StatementEffect::changes_every_row);
    if (root.contains("DeleteStmt")) {
        // A DELETE ... LIMIT reads another way.
        static constexpr std::string_view kLimit[] = {"limitCount", "limitOffset"};
        if (tree.mentions(kLimit)) return std::nullopt;
        return grade_of(root["DeleteStmt"].contains("whereClause") ? StatementEffect::removes_filtered_rows
                                                                   : StatementEffect::removes_every_row);
    }
    if (root.contains("GrantStmt") || root.contains("GrantRoleStmt")) {
        const ParseTree node = root.contains("GrantStmt") ? root["GrantStmt"] : root["GrantRoleStmt"];
        return grade_of(node.value("is_grant", false) ? StatementEffect::grants : StatementEffect::revokes);
    }
    if (root.contains("TruncateStmt")) return grade_of(StatementEffect::truncates);
    if (root.contains("AlterTableStmt")) return alter_table_grade(root["AlterTableStmt"]);
    if (root.contains("MergeStmt")) return merge_grade(root["MergeStmt"], text);
    if (root.contains("CopyStmt")) return copy_grade(root["CopyStmt"], text);
    if (root.contains("ExplainStmt")) return explain_grade(root["ExplainStmt"], tree, text, prepared, depth);
    if (root.contains("CallStmt")) return grade_of(StatementEffect::runs_procedure);
    if (root.contains("DoStmt")) return grade_of(StatementEffect::runs_block);
    if (root.contains("NotifyStmt")) return grade_of(StatementEffect::notifies);
    // PREPARE is graded as the statement it prepares, EXECUTE as the one its name finds. The
    // words take a U& name's UESCAPE for what follows PREPARE's name.
    if (root.contains("PrepareStmt"))
        return mentions_word(text, "uescape")
                   ? std::nullopt
                   : statement_words(root["PrepareStmt"]["query"], tree, text, prepared, depth + 1);
    if (root.contains("ExecuteStmt")) {
        auto found = prepared.find(root["ExecuteStmt"].value("name", ""));
        return found != prepared.end() ? found->second : grade_of(StatementEffect::executes_unknown_prepared);
    }
    if (root.contains("DeallocateStmt")) return QueryAnalysis::safe();
    if (auto created = create_grade(root, tree, text, prepared, depth)) return created;
    return drop_grade(root, text);
}

}  // namespace

std::optional<QueryAnalysis> words_grade_by_tree(const PgJsonTree& tree, std::string_view text,
                                                 const PreparedGrades& prepared) {
    for (char c : text)
        if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    static constexpr std::string_view kWith[] = {"withClause"};
    if (tree.mentions(kWith)) return std::nullopt;
    return statement_words(tree.root(), tree, text, prepared, 0);
}

}  // namespace zentrova::infrastructure::database
