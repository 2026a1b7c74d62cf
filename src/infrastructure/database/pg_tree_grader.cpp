#include "infrastructure/database/pg_tree_grader.hpp"

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/side_effect_functions.hpp"
#include "domain/services/statement_effects.hpp"
#include "infrastructure/database/lexical_readings.hpp"
#include "infrastructure/database/pg_statement_grading.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string_view>
#include <utility>

namespace zentrova::infrastructure::database {

using Json = ParseTree;
using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;

namespace {

// The objects a statement makes whose expressions run each time the object is used (read,
// written or checked), not as the statement runs: their calls reach the bodies the functions
// have by then.
constexpr std::array<std::string_view, 7> kObjectsCallingLater = {
    "ViewStmt", "IndexStmt", "AlterTableStmt", "AlterDomainStmt", "CreatePolicyStmt", "AlterPolicyStmt",
    "CreateTableAsStmt"};

// CREATE_TABLE_LIKE_DEFAULTS of a LIKE clause's options (INCLUDING ALL sets every bit).
constexpr unsigned kLikeIncludingDefaults = 1U << 3;

// Deeper than any tree the parser builds within its own stack limit; a deeper one is not
// let through unread.
constexpr int kMaxDepth = 4000;

using domain::services::grade_of;
using domain::services::StatementEffect;

bool option_on(const Json& def) {
    if (!def.contains("arg")) return true;
    const Json& arg = def["arg"];
    if (arg.contains("Boolean")) return arg["Boolean"].value("boolval", false);
    if (arg.contains("Integer")) return arg["Integer"].value("ival", 0) != 0;
    if (arg.contains("String")) {
        const std::string value = arg["String"].value("sval", "");
        return !(value == "false" || value == "off" || value == "no" || value == "0");
    }
    return true;
}

// The DefElem options of a node, by name: [{"DefElem": {"defname": ..., "arg": ...}}].
template <typename Each>
void each_option(const Json& node, Each&& each) {
    if (!node.contains("options") || !node["options"].is_array()) return;
    for (const auto& item : node["options"])
        if (item.contains("DefElem")) each(item["DefElem"]);
}

// The options of CREATE OPERATOR, CREATE AGGREGATE and CREATE TYPE that name a function the
// new object calls wherever it is used.
constexpr std::string_view kFunctionOptions[] = {
    "function", "procedure", "sfunc",  "finalfunc", "combinefunc", "serialfunc", "deserialfunc",
    "msfunc",   "minvfunc",  "mfinalfunc", "restrict", "join",  "input",   "output",
    "receive",  "send",      "typmod_in",  "typmod_out", "analyze", "subscript"};

// The last part of a list of names ([{"String": {"sval": ...}}, ...]), as the server looks it up.
std::string last_name(const Json& names) {
    if (!names.is_array() || names.empty() || !names.back().contains("String")) return {};
    return names.back()["String"].value("sval", "");
}

// The last part of a type's name, whether the field holds the TypeName itself or a node of it.
std::string type_name(const Json& type) {
    const Json& node = type.contains("TypeName") ? type["TypeName"] : type;
    return node.is_object() && node.contains("names") ? last_name(node["names"]) : std::string();
}

// Whether a list of constraints ([{"Constraint": ...}]) holds a DEFAULT.
bool has_default(const Json& node) {
    if (!node.contains("constraints") || !node["constraints"].is_array()) return false;
    for (const auto& item : node["constraints"])
        if (item.contains("Constraint") && item["Constraint"].value("contype", "") == "CONSTR_DEFAULT") return true;
    return false;
}

std::vector<std::string> filled_tables_in(const Json& tree);

// A SQL function's body given as a string, read as the server reads it when the function runs.
class FunctionBodyReading final : public PostgresLexicalReading {
public:
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        return parse_postgres_statements(text, true, std::nullopt);
    }
};

// The same reading of a body's text the gate has already parsed: graded from that parse, not
// a second one.
class ParsedBodyReading final : public PostgresLexicalReading {
public:
    ParsedBodyReading(std::string_view text, PostgresParse parse) : text_(text), parse_(std::move(parse)) {}
    domain::services::EngineParse parse_statements(std::string_view text) const override {
        if (text != text_ || taken_) return parse_postgres_statements(text, true, std::nullopt);
        taken_ = true;
        return grade_postgres_parse(text, std::move(parse_), true, std::nullopt);
    }

private:
    std::string_view text_;
    mutable PostgresParse parse_;
    mutable bool taken_ = false;
};

// Role options that hand out power over the whole server.
constexpr std::string_view kPowerOptions[] = {"superuser", "createrole", "createdb", "replication", "bypassrls"};

class TreeWalk {
public:
    PgTreeReading reading;
    // The statement's own text, for the parsers of function bodies that need it whole.
    const std::string* statement_text_ = nullptr;
    // Where the part of the text its tree was parsed from begins (ParsedStatement::offset).
    std::size_t location_offset_ = 0;

    void walk(const Json& node, int depth) {
        if (depth > kMaxDepth) {
            consider(QueryAnalysis::warning("UNKNOWN", "This statement is nested too deeply to be read")
                         .with_details("Only statements known to read run without confirmation."));
            return;
        }
        if (node.is_array()) {
            for (const auto& item : node) walk(item, depth + 1);
            return;
        }
        if (!node.is_object()) return;
        for (const auto& [key, value] : node.items()) {
            if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z' && value.is_object()) {
                if (!visit(key, value, depth)) continue;
            }
            const bool outer = later_;
            later_ = later_ || calls_later(key);
            walk(value, depth + 1);
            later_ = outer;
        }
    }

private:
    bool new_definition_ = false;  // inside a CREATE TABLE or CREATE DOMAIN
    bool names_only_ = false;      // inside a default of one: calls are kept by name, not graded
    bool later_ = false;           // inside an object that calls its functions each time it is used
    bool rule_rows_ = false;       // in a rule's actions, whose new.c and old.c are the rule's rows
    bool in_rule_ = false;         // in a rule's actions at all

    // A view, index, policy, constraint or trigger condition calls its functions each time it
    // is read, written or checked, with the bodies they have by then (a new table's or domain's
    // are marked where CreateStmt and CreateDomainStmt are visited).
    static bool calls_later(std::string_view kind) {
        return kind == "CreateTrigStmt" ||
               std::find(kObjectsCallingLater.begin(), kObjectsCallingLater.end(), kind) != kObjectsCallingLater.end();
    }

    void consider(QueryAnalysis analysis) {
        if (analysis.risk_level > reading.grade.risk_level) reading.grade = std::move(analysis);
    }

    // What one node kind does: a small function per kind, false when what the node holds does
    // not run with the statement (its children are then not walked).
    using Visitor = bool (*)(TreeWalk&, const Json& node, int depth);

    static const std::unordered_map<std::string_view, Visitor>& visitors() {
        static const std::unordered_map<std::string_view, Visitor> table = {
            {"DeleteStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.consider(grade_of(w.filters_rows(node, "usingClause") ? StatementEffect::removes_filtered_rows
                                                                         : StatementEffect::removes_every_row));
                 w.catalog_rows_deleted(node);
                 return true;
             }},
            {"UpdateStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.consider(grade_of(w.filters_rows(node, "fromClause") ? StatementEffect::changes_filtered_rows
                                                                        : StatementEffect::changes_every_row));
                 return true;
             }},
            {"InsertStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("onConflictClause") &&
                     node["onConflictClause"].value("action", "") == "ONCONFLICT_UPDATE")
                     w.consider(grade_of(StatementEffect::upserts_rows));
                 return true;
             }},
            {"MergeStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.merge(node);
                 return true;
             }},
            {"CreateTrigStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.consider(grade_of(StatementEffect::creates_trigger));
                 return w.trigger_function(node);
             }},
            {"CreateEventTrigStmt", [](TreeWalk& w, const Json& node, int) { return w.trigger_function(node); }},
            {"RuleStmt", [](TreeWalk& w, const Json& node, int depth) { return w.rule(node, depth); }},
            {"ViewStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("view") && node["view"].is_object())
                     w.reading.created_view = node["view"].value("relname", "");
                 if (node.contains("query")) w.view_relations(node["query"]);
                 return true;
             }},
            {"AlterTableCmd",
             [](TreeWalk& w, const Json& node, int) {
                 w.column_type_using(node);
                 return true;
             }},
            {"CopyStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.copy(node);
                 return true;
             }},
            {"ExplainStmt", [](TreeWalk& w, const Json& node, int depth) { return w.explain(node, depth); }},
            {"CreateFunctionStmt",
             [](TreeWalk& w, const Json& node, int depth) {
                 w.function_body(node, depth);
                 return false;  // the body runs when the function is called, not now
             }},
            {"FuncCall",
             [](TreeWalk& w, const Json& node, int) {
                 w.function_call(node);
                 return true;
             }},
            // The procedure CALL names is a field of its own, not a FuncCall node.
            {"CallStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("funccall")) w.function_call(node["funccall"]);
                 return true;
             }},
            // (x).f calls f(x) when x has no field f: the server's attribute notation.
            {"A_Indirection",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("indirection") && node["indirection"].is_array())
                     for (const auto& item : node["indirection"])
                         if (item.contains("String")) w.call(item["String"].value("sval", ""));
                 return true;
             }},
            {"DefineStmt",
             [](TreeWalk& w, const Json& node, int) {
                 each_definition(node, [&](const Json& def) {
                     const std::string name = def.value("defname", "");
                     for (auto option : kFunctionOptions)
                         if (name == option && def.contains("arg") && def["arg"].contains("TypeName"))
                             w.named_function(last_name(def["arg"]["TypeName"]["names"]));
                 });
                 return true;
             }},
            // FUNCTION n f(...): a support function, which an index of the class calls as it is built.
            {"CreateOpClassItem",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.value("itemtype", 0) == 2 && node.contains("name") && node["name"].contains("objname"))
                     w.named_function(last_name(node["name"]["objname"]));
                 return true;
             }},
            {"RenameStmt",
             [](TreeWalk& w, const Json& node, int) {
                 const std::string type = node.value("renameType", "");
                 if ((type == "OBJECT_FUNCTION" || type == "OBJECT_PROCEDURE" || type == "OBJECT_ROUTINE") &&
                     node.contains("object") && node["object"].contains("ObjectWithArgs"))
                     w.reading.renamed_function = {last_name(node["object"]["ObjectWithArgs"]["objname"]),
                                                   node.value("newname", "")};
                 return true;
             }},
            {"AlterFunctionStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("func") && node["func"].contains("objname"))
                     each_action(node, [&](const Json& def) {
                         if (def.value("defname", "") != "volatility" || !def.contains("arg") ||
                             !def["arg"].contains("String"))
                             return;
                         const std::string volatility = def["arg"]["String"].value("sval", "");
                         w.reading.revolatilized_function = {last_name(node["func"]["objname"]),
                                                             volatility == "immutable" || volatility == "stable"};
                     });
                 return true;
             }},
            {"CreateFdwStmt", [](TreeWalk& w, const Json& node, int) { return w.wrapper_validator(node); }},
            {"AlterFdwStmt", [](TreeWalk& w, const Json& node, int) { return w.wrapper_validator(node); }},
            // The validator runs on each function made in the language, the handler on each call.
            {"CreatePLangStmt",
             [](TreeWalk& w, const Json& node, int) {
                 for (const char* field : {"plhandler", "plinline", "plvalidator"})
                     if (node.contains(field)) w.named_function(last_name(node[field]));
                 return true;
             }},
            // subtype_diff runs as a GiST index of the range type is built and written.
            {"CreateRangeStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("params") && node["params"].is_array())
                     for (const auto& item : node["params"])
                         if (item.contains("DefElem") && item["DefElem"].contains("arg") &&
                             item["DefElem"]["arg"].contains("TypeName"))
                             if (const std::string name = item["DefElem"].value("defname", "");
                                 name == "subtype_diff" || name == "canonical")
                                 w.named_function(last_name(item["DefElem"]["arg"]["TypeName"]["names"]));
                 return true;
             }},
            {"AlterTableStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.value("objtype", "") == "OBJECT_TYPE") w.dropped_attribute(node);
                 if (node.contains("cmds") && node["cmds"].is_array())
                     for (const auto& item : node["cmds"])
                         if (item.contains("AlterTableCmd") &&
                             item["AlterTableCmd"].value("subtype", "") == "AT_GenericOptions" &&
                             item["AlterTableCmd"].contains("def") && item["AlterTableCmd"]["def"].contains("List"))
                             w.foreign_program(item["AlterTableCmd"]["def"]["List"].value("items", Json()),
                                               node.contains("relation") ? node["relation"].value("relname", "") : "");
                 return true;
             }},
            {"CreateForeignTableStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("options"))
                     w.foreign_program(node["options"], node.contains("base") && node["base"].contains("relation")
                                                            ? node["base"]["relation"].value("relname", "")
                                                            : "");
                 return true;
             }},
            {"CreateCastStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.contains("func") && node["func"].contains("objname"))
                     w.named_function(last_name(node["func"]["objname"]));
                 return true;
             }},
            {"CreateStmt", [](TreeWalk& w, const Json& node, int depth) { return w.new_table(node, depth); }},
            {"CreateDomainStmt", [](TreeWalk& w, const Json& node, int depth) { return w.new_domain(node, depth); }},
            {"Constraint", [](TreeWalk& w, const Json& node, int depth) { return w.constraint(node, depth); }},
            // Also a CREATE SCHEMA element.
            {"GrantStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.consider(grade_of(node.value("is_grant", false) ? StatementEffect::grants : StatementEffect::revokes));
                 return true;
             }},
            {"CreateRoleStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.role("CREATE ROLE", node);
                 return true;
             }},
            {"AlterRoleStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.role("ALTER ROLE", node);
                 return true;
             }},
            {"VariableSetStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (!node.value("is_local", false)) w.reading.session_setting = true;
                 w.replication_role(node);
                 return true;
             }},
            {"DoStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.reading.do_block = true;
                 w.do_block(node);
                 return true;
             }},
            {"PrepareStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.reading.prepared = node.value("name", "");
                 return true;
             }},
            {"ExecuteStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.reading.executed.push_back(node.value("name", ""));
                 return true;
             }},
            {"DeallocateStmt",
             [](TreeWalk& w, const Json& node, int) {
                 w.reading.deallocated = node.value("name", "");
                 return true;
             }},
            {"DiscardStmt",
             [](TreeWalk& w, const Json& node, int) {
                 if (node.value("target", "") == "DISCARD_ALL") w.reading.deallocated = "";
                 return true;
             }},
        };
        return table;
    }

    // Grades one node; false when what it holds does not run with the statement.
    bool visit(std::string_view kind, const Json& node, int depth) {
        const auto& table = visitors();
        const auto found = table.find(kind);
        return found == table.end() || found->second(*this, node, depth);
    }

    // Its function runs whenever the trigger fires, as an operator's does wherever it is used.
    bool trigger_function(const Json& node) {
        if (node.contains("funcname")) named_function(last_name(node["funcname"]));
        return true;
    }

    // A rule's actions run whenever the rule applies, which a plain statement on the table
    // does: they are graded as the statements themselves, and graver ones win over the rule's
    // own question. The names they call are kept, so that a function the script gives them is
    // graded by its body.
    bool rule(const Json& node, int depth) {
        consider(grade_of(StatementEffect::creates_rule));
        TreeWalk actions;
        actions.statement_text_ = statement_text_;
        actions.rule_rows_ = !(node.contains("actions") && names_new_or_old(node["actions"]));
        actions.in_rule_ = true;
        actions.walk(node, depth + 1);
        consider(std::move(actions.reading.grade));
        for (auto& name : actions.reading.called_functions) {
            reading.later_called_functions.push_back(name);
            reading.called_functions.push_back(std::move(name));
        }
        return false;
    }

    // EXPLAIN runs its statement only with ANALYZE; else the statement is only planned.
    bool explain(const Json& node, int depth) {
        bool analyze = false;
        each_option(node, [&](const Json& def) {
            const std::string name = def.value("defname", "");
            if (name == "analyze" || name == "analyse") analyze = analyze || option_on(def);
        });
        if (!analyze && node.contains("query")) planned(node["query"], depth);
        return analyze;
    }

    // The server calls a wrapper's validator on the options of this statement and of each later
    // server, user mapping and foreign table of the wrapper.
    bool wrapper_validator(const Json& node) {
        if (node.contains("func_options") && node["func_options"].is_array())
            for (const auto& item : node["func_options"])
                if (item.contains("DefElem") && item["DefElem"].contains("arg") && item["DefElem"]["arg"].contains("List"))
                    named_function(last_name(item["DefElem"]["arg"]["List"].value("items", Json())));
        return true;
    }

    bool new_table(const Json& node, int depth) {
        if (node.contains("relation") && node["relation"].is_object())
            reading.created_table = node["relation"].value("relname", "");
        if (node.contains("tableElts") && node["tableElts"].is_array())
            for (const auto& item : node["tableElts"]) {
                if (item.contains("ColumnDef") && item["ColumnDef"].contains("typeName")) {
                    const std::string type = type_name(item["ColumnDef"]["typeName"]);
                    reading.column_types.push_back(type);
                    if (!has_default(item["ColumnDef"])) reading.defaultless_column_types.push_back(type);
                }
                if (item.contains("TableLikeClause") && item["TableLikeClause"].contains("relation")) {
                    const Json& like = item["TableLikeClause"];
                    const std::string source = like["relation"].value("relname", "");
                    const bool defaults = (like.value("options", 0U) & kLikeIncludingDefaults) != 0;
                    (defaults ? reading.defaults_from : reading.types_from).push_back(source);
                }
            }
        // A child or partition takes its parents' defaults.
        if (node.contains("inhRelations") && node["inhRelations"].is_array())
            for (const auto& item : node["inhRelations"])
                if (item.contains("RangeVar")) reading.defaults_from.push_back(item["RangeVar"].value("relname", ""));
        return new_definition(node, depth);
    }

    bool new_domain(const Json& node, int depth) {
        if (node.contains("domainname")) reading.created_domain = last_name(node["domainname"]);
        if (node.contains("typeName")) reading.domain_base = type_name(node["typeName"]);
        reading.domain_has_default = has_default(node);
        return new_definition(node, depth);
    }

    // A new table's or domain's parts are what it calls later, each time it is used.
    bool new_definition(const Json& node, int depth) {
        const bool outer = new_definition_;
        const bool outer_later = later_;
        new_definition_ = true;
        later_ = true;
        for (const auto& [key, value] : node.items()) walk(value, depth + 1);
        new_definition_ = outer;
        later_ = outer_later;
        return false;
    }

    // A new table's or domain's default runs for rows inserted later, as every serial column's
    // nextval() does: only the names it calls, and a new table's effect for the script's own
    // later inserts into it, are kept. Checks run on those inserts and casts too, but nothing
    // asks there, so they are graded here.
    bool constraint(const Json& node, int depth) {
        if (!new_definition_ || node.value("contype", "") != "CONSTR_DEFAULT") return true;
        const bool outer = names_only_;
        names_only_ = true;
        walk(node, depth + 1);
        names_only_ = outer;
        return false;
    }

    // A statement only planned still runs some code: planning an EXECUTE evaluates the values it
    // passes, and the planner runs an immutable or stable function to fold a call of it, or to
    // estimate a condition. The functions the statement calls are kept by name for the script's
    // own such functions; the server's functions with an effect are all volatile, never run here.
    void planned(const Json& query, int depth) {
        if (query.contains("ExecuteStmt") && query["ExecuteStmt"].contains("params"))
            walk(query["ExecuteStmt"]["params"], depth + 1);
        TreeWalk plan;
        plan.statement_text_ = statement_text_;
        plan.walk(query, depth + 1);
        for (auto& name : plan.reading.called_functions) reading.planned_calls.push_back(std::move(name));
    }

    // A function that an operator, aggregate, type or cast is made of is called wherever that
    // object is used, under a name of its own: graded as a call of it.
    void named_function(const std::string& name) {
        if (name.empty()) return;
        reading.later_called_functions.push_back(name);
        call(name);
    }

    template <typename Each>
    static void each_action(const Json& node, Each&& each) {
        if (!node.contains("actions") || !node["actions"].is_array()) return;
        for (const auto& item : node["actions"])
            if (item.contains("DefElem")) each(item["DefElem"]);
    }

    template <typename Each>
    static void each_definition(const Json& node, Each&& each) {
        if (!node.contains("definition") || !node["definition"].is_array()) return;
        for (const auto& item : node["definition"])
            if (item.contains("DefElem")) each(item["DefElem"]);
    }

    // A SQL function's body, graded as the statements it runs whenever it is called; the
    // creation itself runs nothing.
    void function_body(const Json& node, int depth) {
        std::string language = node.contains("sql_body") ? "sql" : "";
        std::optional<std::string> body;
        std::string library;  // AS 'file', 'symbol'
        bool runs_when_planned = false;
        each_option(node, [&](const Json& def) {
            const std::string name = def.value("defname", "");
            if (name == "volatility" && def.contains("arg") && def["arg"].contains("String")) {
                const std::string volatility = def["arg"]["String"].value("sval", "");
                runs_when_planned = volatility == "immutable" || volatility == "stable";
            }
            if (name == "language" && def.contains("arg") && def["arg"].contains("String"))
                language = def["arg"]["String"].value("sval", "");
            if (name == "as" && def.contains("arg") && def["arg"].contains("List")) {
                const Json& items = def["arg"]["List"]["items"];
                if (items.is_array() && items.size() == 1 && items[0].contains("String"))
                    body = items[0]["String"].value("sval", "");
                if (items.is_array() && items.size() == 2 && items[0].contains("String"))
                    library = items[0]["String"].value("sval", "");
            }
        });
        // The server loads a C function's library as it creates the function, to find the
        // symbol: the library's start-up code runs now, as it does for LOAD.
        if (language == "c" && !library.empty()) {
            const std::string operation = node.value("is_procedure", false) ? "CREATE PROCEDURE" : "CREATE FUNCTION";
            consider(QueryAnalysis::warning(operation, fmt::format("{} loads the shared library {} into the server, "
                                                                   "whose start-up code runs now",
                                                                   operation, library))
                         .with_details("The library's code runs inside the database server as it is loaded; what it "
                                       "does cannot be seen before it runs."));
        }
        QueryAnalysis grade = QueryAnalysis::safe();
        std::vector<std::string> calls;
        PgTreeReading made;  // what the body makes each time the function runs
        if (language.empty()) {
            return;  // the server refuses a function without a language
        } else if (language == "plpgsql") {
            // Without a body as a string the server refuses the function, and PL/pgSQL's
            // reader, handed one, stops the process.
            if (!statement_text_ || !body) return;
            grade = plpgsql_body(*statement_text_, body, calls, &made);
        } else if (language != "sql") {
            grade = unreadable_body(language);
        } else if (node.contains("sql_body")) {
            // BEGIN ATOMIC holds planned statements only, already in the tree.
            TreeWalk inner;
            inner.walk(node["sql_body"], depth + 1);
            grade = std::move(inner.reading.grade);
            calls = std::move(inner.reading.called_functions);
            made.filled_tables = filled_tables_in(node["sql_body"]);
        } else if (body) {
            grade = body_statements(*body, parse_postgres(*body, true), calls, &made);
        }
        // A parameter's default is evaluated in each call that leaves the argument out.
        if (node.contains("parameters") && node["parameters"].is_array()) {
            TreeWalk defaults;
            defaults.statement_text_ = statement_text_;
            for (const auto& item : node["parameters"])
                if (item.contains("FunctionParameter") && item["FunctionParameter"].contains("defexpr"))
                    defaults.walk(item["FunctionParameter"]["defexpr"], depth + 1);
            if (defaults.reading.grade.risk_level > grade.risk_level) grade = std::move(defaults.reading.grade);
            for (auto& name : defaults.reading.called_functions) calls.push_back(std::move(name));
        }
        // A SET clause holds while each call runs the body: session_replication_role = replica
        // runs it with no trigger fired and no foreign key checked.
        each_option(node, [&](const Json& def) {
            if (def.value("defname", "") != "set" || !def.contains("arg") || !def["arg"].contains("VariableSetStmt"))
                return;
            TreeWalk setting;
            setting.replication_role(def["arg"]["VariableSetStmt"]);
            if (setting.reading.grade.risk_level > grade.risk_level) grade = std::move(setting.reading.grade);
        });
        // Kept when harmless too: CREATE OR REPLACE with a harmless body replaces a graver one.
        if (!node.contains("funcname")) return;
        reading.created_function = CreatedFunction{last_name(node["funcname"]), signature(node), std::move(grade),
                                                   std::move(calls), std::move(made.created_in_block),
                                                   std::move(made.later_called_functions),
                                                   std::move(made.filled_tables), std::move(made.made_temporary),
                                                   std::move(made.made_schemas), runs_when_planned};
    }

    // The name with its schema and the types of the arguments a call passes, without the
    // offsets in the text.
    std::string signature(const Json& node) const {
        std::string key = "[" + node["funcname"].dump();
        if (node.contains("parameters") && node["parameters"].is_array())
            for (const auto& item : node["parameters"]) {
                if (!item.contains("FunctionParameter")) continue;
                const Json& parameter = item["FunctionParameter"];
                const std::string mode = parameter.value("mode", "");
                if (mode == "FUNC_PARAM_OUT" || mode == "FUNC_PARAM_TABLE" || !parameter.contains("argType")) continue;
                key += ',';
                key += parameter["argType"].dump("location", static_cast<std::int64_t>(location_offset_));
            }
        return key + "]";
    }

    // A DO block runs its body now, as a function of that body would run when called: the
    // block asks as code does, and as gravely as what its body runs where that is graver.
    void do_block(const Json& node) {
        std::string language = "plpgsql";
        std::optional<std::string> body;
        if (node.contains("args") && node["args"].is_array())
            for (const auto& item : node["args"]) {
                if (!item.contains("DefElem")) continue;
                const Json& def = item["DefElem"];
                if (!def.contains("arg") || !def["arg"].contains("String")) continue;
                const std::string value = def["arg"]["String"].value("sval", "");
                if (def.value("defname", "") == "language") language = value;
                if (def.value("defname", "") == "as") body = value;
            }
        if (language != "plpgsql" || !body) return;
        // PL/pgSQL's parser reads a function's body: the block's body as a plain string, which
        // the parser reads with standard strings, so only a quote needs doubling (a dollar
        // quote's tag could be closed early by a body that ends in part of it).
        std::string literal = "'";
        for (char c : *body) literal += c == '\'' ? std::string("''") : std::string(1, c);
        literal += "'";
        const std::string function = "CREATE FUNCTION zentrova_do() RETURNS void LANGUAGE plpgsql AS " + literal;
        std::vector<std::string> calls;
        bool only_computes = false;
        consider(plpgsql_body(function, body, calls, &reading, &only_computes));
        for (auto& name : calls) reading.called_functions.push_back(std::move(name));
        // A block that only computes values and reports them is read whole by PL/pgSQL's parser:
        // what it runs is its expressions, each graded above as the query it is.
        reading.read_whole = only_computes;
    }

    // The PL/pgSQL statements that run no statement of SQL of their own: they compute values,
    // branch, loop and report, and their expressions are graded as the queries they are.
    static bool only_computes(std::string_view kind) {
        static constexpr std::string_view kComputing[] = {
            "PLpgSQL_stmt_block", "PLpgSQL_stmt_assign", "PLpgSQL_stmt_raise",     "PLpgSQL_stmt_if",
            "PLpgSQL_stmt_case",  "PLpgSQL_stmt_loop",   "PLpgSQL_stmt_while",     "PLpgSQL_stmt_fori",
            "PLpgSQL_stmt_exit",  "PLpgSQL_stmt_return", "PLpgSQL_stmt_foreach_a", "PLpgSQL_stmt_assert"};
        return std::find(std::begin(kComputing), std::end(kComputing), kind) != std::end(kComputing);
    }

    // The functions a text of SQL calls, as the statements of a body the server parses alike,
    // and, where asked, the functions it creates, those that the triggers, rules and the like it
    // makes call later and the tables it adds rows to (into `made`'s created_in_block,
    // later_called_functions and filled_tables).
    static void add_calls(const std::string& text, std::vector<std::string>& calls, PgTreeReading* made = nullptr) {
        add_calls_of(parse_postgres(text, true), calls, made);
    }

    static void add_calls_of(const PostgresParse& parse, std::vector<std::string>& calls, PgTreeReading* made) {
        for (const auto& statement : parse.statements) {
            const PgJsonTree tree = statement.tree();
            PgTreeReading inner = read_statement_tree(statement, tree);
            for (auto& name : inner.called_functions) calls.push_back(std::move(name));
            if (!made) continue;
            for (auto& table : filled_table_names(tree)) made->filled_tables.push_back(std::move(table));
            for (auto& table : inner.filled_tables) made->filled_tables.push_back(std::move(table));
            if (auto relation = new_relation(tree); relation && relation->temporary)
                made->made_temporary.push_back(std::move(*relation));
            for (auto& relation : inner.made_temporary) made->made_temporary.push_back(std::move(relation));
            if (auto schema = new_schema(tree)) made->made_schemas.push_back(std::move(*schema));
            for (auto& schema : inner.made_schemas) made->made_schemas.push_back(std::move(schema));
            for (auto& function : inner.created_in_block) made->created_in_block.push_back(std::move(function));
            if (inner.created_function) made->created_in_block.push_back(std::move(*inner.created_function));
            for (auto& name : inner.later_called_functions) made->later_called_functions.push_back(std::move(name));
        }
    }

    // The grade of a body's statements, `parse` of `text` with standard strings, and what they
    // call and make, as add_calls reads it: from the one parse.
    static QueryAnalysis body_statements(const std::string& text, PostgresParse parse, std::vector<std::string>& calls,
                                         PgTreeReading* made) {
        add_calls_of(parse, calls, made);
        const ParsedBodyReading reading(text, std::move(parse));
        return domain::services::analyze_query(text, reading);
    }

    // What a PL/pgSQL body runs: each statement as the same statement on its own, each
    // expression as the SELECT of it the function evaluates, and a statement built at run
    // time (EXECUTE) as code that cannot be seen before it runs.
    // Where asked, also what the body makes as it runs, as add_calls reads it.
    // With `computes_only`, also whether the parser read the body and every statement of it
    // only computes (only_computes).
    static QueryAnalysis plpgsql_body(const std::string& create_function, const std::optional<std::string>& body,
                                      std::vector<std::string>& calls, PgTreeReading* made = nullptr,
                                      bool* computes_only = nullptr) {
        static const FunctionBodyReading reading;
        auto json = parse_plpgsql_function(create_function);
        // The grammar's reader takes no cursor (OPEN, a FOR over one), which the server runs:
        // a body it cannot read is code that cannot be seen. Its text is still read as SQL
        // statements cut at ";", which finds a statement of its own such as DROP SCHEMA ...
        // CASCADE, so that an unreadable body never hides one.
        if (!json) {
            QueryAnalysis unreadable = unreadable_body("PL/pgSQL");
            if (!body) return unreadable;
            // Those pieces also name what the body calls and makes, and the statements an
            // EXECUTE of theirs builds of constants.
            QueryAnalysis pieces = domain::services::analyze_query(*body, reading);
            for (const auto& piece : split_postgres_statements(*body)) {
                if (!parse_postgres(piece, true).error) add_calls(piece, calls, made);
                for (const auto& expression : executed_expressions(piece))
                    if (auto text = constant_text_of(expression)) {
                        add_calls(*text, calls, made);
                        if (auto grade = domain::services::analyze_query(*text, reading);
                            grade.risk_level > pieces.risk_level)
                            pieces = std::move(grade);
                    }
            }
            return pieces.risk_level > unreadable.risk_level ? pieces : unreadable;
        }
        const std::shared_ptr<const PlpgsqlReading> read = plpgsql_reading(std::move(*json));
        calls.insert(calls.end(), read->calls.begin(), read->calls.end());
        if (made) {
            made->created_in_block.insert(made->created_in_block.end(), read->made.created_in_block.begin(),
                                          read->made.created_in_block.end());
            made->later_called_functions.insert(made->later_called_functions.end(),
                                                read->made.later_called_functions.begin(),
                                                read->made.later_called_functions.end());
            made->filled_tables.insert(made->filled_tables.end(), read->made.filled_tables.begin(),
                                       read->made.filled_tables.end());
            made->made_temporary.insert(made->made_temporary.end(), read->made.made_temporary.begin(),
                                        read->made.made_temporary.end());
            made->made_schemas.insert(made->made_schemas.end(), read->made.made_schemas.begin(),
                                      read->made.made_schemas.end());
        }
        if (computes_only) *computes_only = read->computes_only;
        return read->grade;
    }

    // What plpgsql_body finds in a body PL/pgSQL's parser has read: everything it finds is in
    // that output, which holds no name of the function, so functions of one body share it.
    struct PlpgsqlReading {
        QueryAnalysis grade = QueryAnalysis::safe();
        std::vector<std::string> calls;
        PgTreeReading made;  // its created_in_block, later_called_functions and filled_tables
        bool computes_only = false;
    };

    // Kept by the parser's output: a script of many functions of the same body (one per table,
    // or made by a generator) has its expressions parsed and graded once. Bounded, as the
    // outputs of a long-running session's scripts are many.
    static std::shared_ptr<const PlpgsqlReading> plpgsql_reading(std::string json) {
        static constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;
        static std::mutex mutex;
        static std::unordered_map<std::string, std::shared_ptr<const PlpgsqlReading>> kept;
        static std::size_t kept_bytes = 0;
        {
            std::lock_guard lock(mutex);
            if (auto found = kept.find(json); found != kept.end()) return found->second;
        }
        auto read = std::make_shared<PlpgsqlReading>();
        read_plpgsql(json, *read);
        std::lock_guard lock(mutex);
        if (kept_bytes + json.size() > kKeptBytes) {
            kept.clear();
            kept_bytes = 0;
        }
        if (json.size() <= kKeptBytes) {
            kept_bytes += json.size();
            kept.emplace(std::move(json), read);
        }
        return read;
    }

    static void read_plpgsql(const std::string& json, PlpgsqlReading& out) {
        std::vector<std::string>& calls = out.calls;
        PgTreeReading* made = &out.made;
        bool* computes_only = &out.computes_only;
        const auto functions = PgJsonTree::read_owned(std::string(json));
        QueryAnalysis gravest = QueryAnalysis::safe();
        auto consider_body = [&](QueryAnalysis analysis) {
            if (analysis.risk_level > gravest.risk_level) gravest = std::move(analysis);
        };
        auto expression = [&](const std::string& query) {
            if (PostgresParse parse = parse_postgres(query, true); !parse.error)
                return consider_body(body_statements(query, std::move(parse), calls, made));
            // An expression, or an assignment "target := expression", is evaluated as a SELECT.
            std::string select = "SELECT " + query;
            PostgresParse parse = parse_postgres(select, true);
            const auto assign = query.find(":=");
            if (assign != std::string::npos && parse.error) {
                select = "SELECT " + query.substr(assign + 2);
                parse = parse_postgres(select, true);
            }
            consider_body(body_statements(select, std::move(parse), calls, nullptr));
        };
        const std::map<std::string, std::string> constants =
            functions ? constant_variables(functions->root()) : std::map<std::string, std::string>();
        // A statement built of constants alone is seen as it will run: graded as written out.
        auto built = [&](const Json& statement) {
            if (!statement.contains("PLpgSQL_expr")) return;
            const std::string query = statement["PLpgSQL_expr"].value("query", "");
            auto text = constant_text_of(query);
            if (!text)
                if (auto found = constants.find(folded_name(query)); found != constants.end()) text = found->second;
            if (text) consider_body(body_statements(*text, parse_postgres(*text, true), calls, made));
        };
        std::function<void(const Json&, bool, int)> visit_body = [&](const Json& node, bool dynamic, int depth) {
            if (depth > kMaxDepth) {
                if (computes_only) *computes_only = false;
                return consider_body(
                    QueryAnalysis::warning("UNKNOWN", "This function is nested too deeply to be read"));
            }
            if (node.is_array()) {
                for (const auto& item : node) visit_body(item, dynamic, depth + 1);
                return;
            }
            if (!node.is_object()) return;
            for (const auto& [key, value] : node.items()) {
                if (computes_only && key.starts_with("PLpgSQL_stmt_") && !only_computes(key)) *computes_only = false;
                if (key == "PLpgSQL_expr" && value.is_object()) {
                    const std::string query = value.value("query", "");
                    if (dynamic) consider_body(runs_unseen_code());
                    expression(query);
                    continue;
                }
                const bool builds = key == "PLpgSQL_stmt_dynexecute" || key == "PLpgSQL_stmt_dynfors" ||
                                    (key == "PLpgSQL_stmt_open" && value.is_object() && value.contains("dynquery")) ||
                                    (key == "PLpgSQL_stmt_return_query" && value.is_object() &&
                                     value.contains("dynquery"));
                if (builds && value.is_object()) {
                    if (value.contains("query")) built(value["query"]);
                    if (value.contains("dynquery")) built(value["dynquery"]);
                }
                visit_body(value, dynamic || builds, depth + 1);
            }
        };
        if (computes_only) *computes_only = functions.has_value();
        if (functions) visit_body(functions->root(), false, 0);
        out.grade = std::move(gravest);
    }

    // An expression that is one bare name, as PL/pgSQL folds it; empty for anything else.
    static std::string folded_name(std::string_view expression) {
        const auto first = expression.find_first_not_of(" \t\r\n");
        const auto last = expression.find_last_not_of(" \t\r\n");
        if (first == std::string_view::npos) return {};
        std::string name(expression.substr(first, last - first + 1));
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
        }
        return name[0] >= '0' && name[0] <= '9' ? std::string() : name;
    }

    // The variables of PL/pgSQL functions (`functions`, the parser's reading) whose one value is
    // the constant text they are declared with, by name: a variable no statement sets again
    // (no assignment, INTO, FOR, GET DIAGNOSTICS or the like names its number) and no CALL
    // passes (an INOUT argument is set as the call returns), of a name no other variable,
    // parameter or block's declaration has.
    static std::map<std::string, std::string> constant_variables(const Json& functions) {
        std::map<std::string, std::string> out;
        std::map<std::string, int> declared;
        std::vector<std::pair<std::string, std::int64_t>> candidates;  // name, datum number
        std::vector<std::int64_t> numbers;  // every number of the functions but line numbers
        std::vector<std::string> called;    // the texts of their CALL statements
        std::function<void(const Json&, std::string_view, int)> scan = [&](const Json& node, std::string_view key,
                                                                          int depth) {
            if (depth > kMaxDepth) return numbers.push_back(-1);
            if (node.type() == Json::Type::integer) {
                if (key != "lineno") numbers.push_back(node.integer());
                return;
            }
            if (node.is_array()) {
                for (const auto& item : node) scan(item, key, depth + 1);
                return;
            }
            if (!node.is_object()) return;
            for (const auto& [name, value] : node.items()) {
                if (name == "PLpgSQL_stmt_call" && value.contains("expr"))
                    called.push_back(value["expr"]["PLpgSQL_expr"].value("query", ""));
                scan(value, name, depth + 1);
            }
        };
        for (const auto& item : functions) {
            const Json function = item["PLpgSQL_function"];
            if (!function.is_object()) continue;
            const Json datums = function["datums"];
            for (std::size_t i = 0; i < datums.size(); ++i)
                for (const auto& [kind, datum] : datums[i].items()) {
                    const std::string name = datum.value("refname", "");
                    ++declared[name];
                    // Number 0 is left out of the parser's reading wherever it stands.
                    if (kind != "PLpgSQL_var" || i == 0 || !datum.contains("default_val")) continue;
                    if (auto text = constant_text_of(datum["default_val"]["PLpgSQL_expr"].value("query", ""))) {
                        candidates.emplace_back(name, static_cast<std::int64_t>(i));
                        out[name] = std::move(*text);
                    }
                }
            scan(function["action"], "", 0);
            for (std::size_t i = 0; i < datums.size(); ++i)
                if (datums[i].contains("PLpgSQL_row")) scan(datums[i], "", 0);
        }
        for (const auto& [name, number] : candidates) {
            const bool passed = std::any_of(called.begin(), called.end(), [&](const std::string& call) {
                std::string lower = call;
                for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                return lower.find(name) != std::string::npos;
            });
            if (declared[name] != 1 || passed || std::find(numbers.begin(), numbers.end(), number) != numbers.end() ||
                std::find(numbers.begin(), numbers.end(), -1) != numbers.end())
                out.erase(name);
        }
        return out;
    }

    // The expressions after each EXECUTE of a PL/pgSQL statement's text, up to its USING, INTO
    // or LOOP: the statements it builds.
    static std::vector<std::string> executed_expressions(const std::string& piece) {
        using Kind = domain::services::SqlToken::Kind;
        std::vector<domain::services::SqlToken> tokens;
        for (auto& token : domain::services::lex_sql(piece))
            if (token.kind != Kind::Comment) tokens.push_back(std::move(token));
        const auto word = [&](std::size_t i, std::string_view text) {
            return tokens[i].kind == Kind::Word && tokens[i].text == text;
        };
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (!word(i, "EXECUTE")) continue;
            int depth = 0;
            std::size_t end = i + 1;
            for (; end < tokens.size(); ++end) {
                if (tokens[end].kind == Kind::Other && tokens[end].text == "(") ++depth;
                else if (tokens[end].kind == Kind::Other && tokens[end].text == ")") --depth;
                else if (depth == 0 && (word(end, "USING") || word(end, "INTO") || word(end, "LOOP"))) break;
            }
            if (end > i + 1)
                out.push_back(piece.substr(tokens[i + 1].begin, tokens[end - 1].end - tokens[i + 1].begin));
        }
        return out;
    }

    // format(f, ...) of %s, %I, %L and %% as the server fills them in; none for the forms with a
    // position or a width, or too few arguments.
    static std::optional<std::string> formatted(const std::vector<std::string>& args) {
        if (args.empty()) return std::nullopt;
        const std::string& pattern = args.front();
        std::string out;
        std::size_t next = 1;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '%') {
                out += pattern[i];
                continue;
            }
            if (++i >= pattern.size()) return std::nullopt;
            const char kind = pattern[i];
            if (kind == '%') {
                out += '%';
                continue;
            }
            if ((kind != 's' && kind != 'I' && kind != 'L') || next >= args.size()) return std::nullopt;
            const std::string& value = args[next++];
            const char quote = kind == 'I' ? '"' : '\'';
            const bool plain_name = kind == 'I' && !value.empty() &&
                                    std::all_of(value.begin(), value.end(), [](char c) {
                                        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                                    }) && !(value[0] >= '0' && value[0] <= '9');
            if (kind == 's' || plain_name) {
                out += value;
                continue;
            }
            out += quote;
            for (char c : value) out += c == quote ? std::string(2, c) : std::string(1, c);
            out += quote;
        }
        return out;
    }

    // The text a PL/pgSQL expression always has when it is made of constants alone: strings and
    // numbers, joined with || or concat() or put into format(), cast or not. None when anything
    // else goes into it.
    static std::optional<std::string> constant_text_of(const std::string& expression) {
        const auto parse = parse_postgres("SELECT " + expression, true);
        if (parse.error || parse.statements.size() != 1) return std::nullopt;
        const PgJsonTree read = parse.statements.front().tree();
        const Json tree = read.root();
        if (!tree.contains("SelectStmt") || !tree["SelectStmt"].contains("targetList") ||
            tree["SelectStmt"]["targetList"].size() != 1)
            return std::nullopt;
        // One value of no table: SELECT 'text', not SELECT 'text' FROM t WHERE ...
        for (const auto& [key, value] : tree["SelectStmt"].items())
            if (key != "targetList" && key != "limitOption" && key != "op") return std::nullopt;
        const Json& target = tree["SelectStmt"]["targetList"][0];
        if (!target.contains("ResTarget") || !target["ResTarget"].contains("val")) return std::nullopt;
        std::function<std::optional<std::string>(const Json&, int)> text = [&](const Json& node,
                                                                              int depth) -> std::optional<std::string> {
            if (depth > kMaxDepth || !node.is_object()) return std::nullopt;
            if (node.contains("A_Const")) {
                const Json& value = node["A_Const"];
                if (value.contains("sval")) return value["sval"].value("sval", "");
                if (value.contains("ival")) return std::to_string(value["ival"].value("ival", 0));
                if (value.contains("fval")) return value["fval"].value("fval", "");
                return std::nullopt;
            }
            if (node.contains("TypeCast") && node["TypeCast"].contains("arg"))
                return text(node["TypeCast"]["arg"], depth + 1);
            if (node.contains("A_Expr")) {
                const Json& op = node["A_Expr"];
                if (op.value("kind", "") != "AEXPR_OP" || last_name(op.value("name", Json())) != "||" ||
                    !op.contains("lexpr") || !op.contains("rexpr"))
                    return std::nullopt;
                auto left = text(op["lexpr"], depth + 1);
                auto right = left ? text(op["rexpr"], depth + 1) : std::nullopt;
                if (!right) return std::nullopt;
                return *left + *right;
            }
            if (node.contains("FuncCall")) {
                const Json& call = node["FuncCall"];
                const std::string name = last_name(call.value("funcname", Json()));
                if ((name != "concat" && name != "format") || !call.contains("args")) return std::nullopt;
                std::vector<std::string> args;
                for (const auto& arg : call["args"]) {
                    auto piece = text(arg, depth + 1);
                    if (!piece) return std::nullopt;
                    args.push_back(std::move(*piece));
                }
                if (name == "format") return formatted(args);
                std::string joined;
                for (const auto& piece : args) joined += piece;
                return joined;
            }
            return std::nullopt;
        };
        return text(target["ResTarget"]["val"], 0);
    }

    // C, internal, PL/Perl, PL/Python and the other languages: code the gate has no reader for,
    // which a call runs as a DO block of it would.
    static QueryAnalysis unreadable_body(const std::string& language) {
        return QueryAnalysis::warning("CREATE FUNCTION", fmt::format("The function's body is {} code, which cannot be "
                                                                     "read before it runs",
                                                                     language))
            .with_details("The function runs code on the server; what it changes cannot be seen before it runs.");
    }

    static QueryAnalysis runs_unseen_code() {
        return QueryAnalysis::warning("EXECUTE", "The function runs a statement built when it runs")
            .with_details("The statement's text is made at run time; what it changes cannot be seen before it runs.");
    }

    // In the replica role no ordinary trigger fires, the foreign keys' own triggers included:
    // what PRAGMA foreign_keys = OFF is to SQLite. The server reads the value without regard to case.
    void replication_role(const Json& node) {
        if (node.value("kind", "") != "VAR_SET_VALUE") return;
        if (!node.contains("args") || !node["args"].is_array() || node["args"].empty()) return;
        const Json& value = node["args"][0];
        if (node.value("name", "") == "zero_damaged_pages") return damaged_pages(value);
        if (node.value("name", "") != "session_replication_role") return;
        if (!value.contains("A_Const") || !value["A_Const"].contains("sval")) return;
        std::string role = value["A_Const"]["sval"].value("sval", "");
        for (char& c : role) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (role != "replica") return;
        consider(QueryAnalysis::warning(
                     "SET", "SET session_replication_role = replica switches off the session's triggers and "
                            "foreign-key checks")
                     .with_details("Rows that break the tables' foreign keys can be written on this session, and "
                                   "no trigger of the tables fires, until the setting is changed back."));
    }

    // With zero_damaged_pages on, a page whose header the server finds damaged is read as an
    // empty page instead of failing the statement, and may be written back so: its rows are
    // gone. The server takes on, true, yes and 1, in any case, and any prefix of true or yes.
    void damaged_pages(const Json& value) {
        if (!value.contains("A_Const")) return;
        const Json& constant = value["A_Const"];
        bool on = false;
        if (constant.contains("ival")) on = constant["ival"].value("ival", 0) == 1;
        if (constant.contains("sval")) {
            std::string text = constant["sval"].value("sval", "");
            for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            on = text == "on" || text == "1" || (!text.empty() && (std::string_view("true").starts_with(text) ||
                                                                   std::string_view("yes").starts_with(text)));
        }
        if (!on) return;
        consider(QueryAnalysis::warning("SET", "SET zero_damaged_pages = on empties every damaged page the session reads")
                     .with_details("The rows on such a page are lost: the server reads it as an empty page instead "
                                   "of reporting the damage, and may write it back so."));
    }

    // Whether a column reference names a column of a rule's NEW or OLD row (new.c, old.*).
    static bool names_rule_row(const Json& column) {
        if (!column.contains("fields") || !column["fields"].is_array() || column["fields"].size() < 2) return false;
        const Json& first = column["fields"][0];
        if (!first.contains("String")) return false;
        const std::string name = first["String"].value("sval", "");
        return name == "new" || name == "old";
    }

    // Whether an expression reads a column (or the whole row, or a cursor's row): one that reads
    // none has the same value for every row. With `rule_rows`, the columns of a rule's NEW and
    // OLD rows are not read from the rows the action filters: each is one value for the whole
    // action, as a parameter is.
    static bool reads_column(const Json& value, int depth = 0, bool rule_rows = false) {
        if (depth > kMaxDepth) return true;  // not read: not called a constant either
        if (value.is_array()) {
            for (const auto& item : value)
                if (reads_column(item, depth + 1, rule_rows)) return true;
            return false;
        }
        if (!value.is_object()) return false;
        for (const auto& [key, inner] : value.items()) {
            if (key == "ColumnRef" && rule_rows && names_rule_row(inner)) continue;
            if (key == "ColumnRef" || key == "CurrentOfExpr" || reads_column(inner, depth + 1, rule_rows)) return true;
        }
        return false;
    }

    // Whether a relation or alias of the tree is called new or old, which its new.c then names.
    static bool names_new_or_old(const Json& value, int depth = 0) {
        if (depth > kMaxDepth) return true;
        if (value.is_array()) {
            for (const auto& item : value)
                if (names_new_or_old(item, depth + 1)) return true;
            return false;
        }
        if (!value.is_object()) return false;
        for (const auto& [key, inner] : value.items()) {
            if ((key == "aliasname" || key == "relname") && inner.is_string() && (inner == "new" || inner == "old"))
                return true;
            if (names_new_or_old(inner, depth + 1)) return true;
        }
        return false;
    }

    // A superuser may delete the catalog's rows as a table's: a row of these takes its database,
    // schema, table, column, role, function, type, tablespace, extension or large object out of
    // the database as a DROP does, without its cleanup, and what it held is no longer reachable.
    // A name without schema finds the catalog first, which the search path searches before any
    // schema it does not name.
    void catalog_rows_deleted(const Json& node) {
        static constexpr std::string_view kObjectCatalogs[] = {
            "pg_class", "pg_attribute",  "pg_namespace", "pg_authid",      "pg_proc",
            "pg_type",  "pg_tablespace", "pg_extension", "pg_largeobject", "pg_largeobject_metadata"};
        if (!node.contains("relation") || !node["relation"].is_object()) return;
        const Json& relation = node["relation"];
        const std::string schema = relation.value("schemaname", "");
        const std::string name = relation.value("relname", "");
        if (!schema.empty() && schema != "pg_catalog") return;
        if (name == "pg_database") return consider(grade_of(StatementEffect::drops_database));
        if (std::find(std::begin(kObjectCatalogs), std::end(kObjectCatalogs), name) == std::end(kObjectCatalogs))
            return;
        domain::services::Effect effect{StatementEffect::drops_object};
        effect.operation = "DELETE FROM " + name;
        consider(grade_of(effect));
    }

    // The names the relations of a FROM list (or USING, or a MERGE's source) are known by in
    // the statement: an alias, or a table's own name where it has none. A join with an alias
    // hides the names of its members; a subquery's own relations are not among them.
    static void relation_names(const Json& node, std::vector<std::string>& names, int depth = 0) {
        if (depth > kMaxDepth) return;
        if (node.is_array()) {
            for (const auto& item : node) relation_names(item, names, depth + 1);
            return;
        }
        if (!node.is_object()) return;
        for (const auto& [key, inner] : node.items()) {
            if (!inner.is_object()) continue;
            if (inner.contains("alias") && inner["alias"].is_object() &&
                (key == "RangeVar" || key == "RangeSubselect" || key == "RangeFunction" || key == "RangeTableFunc" ||
                 key == "JoinExpr"))
                names.push_back(inner["alias"].value("aliasname", ""));
            else if (key == "RangeVar")
                names.push_back(inner.value("relname", ""));
            else if (key == "JoinExpr") {
                if (inner.contains("larg")) relation_names(inner["larg"], names, depth + 1);
                if (inner.contains("rarg")) relation_names(inner["rarg"], names, depth + 1);
            } else if (key == "RangeTableSample" && inner.contains("relation"))
                relation_names(inner["relation"], names, depth + 1);
        }
    }

    // The relation a DELETE, UPDATE or MERGE changes, by the name its columns are qualified
    // with, and the names of the other relations its conditions may read.
    struct ChangedRelation {
        std::string name;
        std::vector<std::string> others;
    };

    static ChangedRelation changed_relation(const Json& node, std::string_view others_key) {
        ChangedRelation out;
        if (node.contains("relation") && node["relation"].is_object()) {
            const Json& relation = node["relation"];
            out.name = relation.contains("alias") && relation["alias"].is_object()
                           ? relation["alias"].value("aliasname", "")
                           : relation.value("relname", "");
        }
        if (node.contains(others_key)) relation_names(node[std::string(others_key)], out.others);
        return out;
    }

    // Whether a column reference is qualified with the name of one of `others` (u.c, u.*), not
    // with the changed relation's: c.f, where no relation is called c, is the field f of a
    // column c of any relation, the changed one included.
    static bool names_other_relation(const Json& column, const ChangedRelation& changed) {
        if (!column.contains("fields") || !column["fields"].is_array() || column["fields"].size() < 2) return false;
        const Json& first = column["fields"][0];
        if (!first.contains("String")) return false;
        const std::string name = first["String"].value("sval", "");
        return name != changed.name &&
               std::find(changed.others.begin(), changed.others.end(), name) != changed.others.end();
    }

    // Whether an expression reads a column of the changed relation (or its whole row, or a
    // cursor's row): one that reads only the other relations' columns, or none, is true for
    // each row of it or for none. A column without a qualifier may be any relation's. A query
    // in the expression adds the names of its own relations for what it holds.
    static bool reads_changed(const Json& value, const ChangedRelation& changed, int depth = 0,
                              bool rule_rows = false) {
        if (depth > kMaxDepth) return true;
        if (value.is_array()) {
            for (const auto& item : value)
                if (reads_changed(item, changed, depth + 1, rule_rows)) return true;
            return false;
        }
        if (!value.is_object()) return false;
        for (const auto& [key, inner] : value.items()) {
            if (key == "ColumnRef") {
                if ((rule_rows && names_rule_row(inner)) || names_other_relation(inner, changed)) continue;
                return true;
            }
            if (key == "CurrentOfExpr") return true;
            if (key == "SelectStmt" && inner.is_object() && inner.contains("fromClause")) {
                ChangedRelation in_query = changed;
                relation_names(inner["fromClause"], in_query.others);
                if (reads_changed(inner, in_query, depth + 1, rule_rows)) return true;
                continue;
            }
            if (reads_changed(inner, changed, depth + 1, rule_rows)) return true;
        }
        return false;
    }

    // A WHERE that reads no column of the rows it filters (WHERE true, WHERE 1 = 1, an EXISTS of
    // a query that does not look at the row, USING u ... WHERE u.c = 1) is true for every row or
    // for none: the statement reaches every row, as one without WHERE does. In a rule's action,
    // a WHERE new.c = 1 is such a WHERE.
    bool filters_rows(const Json& node, std::string_view others_key) const {
        if (!node.contains("whereClause")) return false;
        ChangedRelation changed = changed_relation(node, others_key);
        // A rule's action may not call a relation of its own new or old (the server refuses
        // the name twice): new.c there is not read as another relation's column.
        if (in_rule_)
            std::erase_if(changed.others, [](const std::string& name) { return name == "new" || name == "old"; });
        return reads_changed(node["whereClause"], changed, 0, rule_rows_);
    }

    // ALTER TYPE ... DROP ATTRIBUTE takes the attribute out of every value of the type: of each
    // column of the type in any table (the server asks no CASCADE for those) and, with CASCADE,
    // of each table made OF the type, whose column it is.
    void dropped_attribute(const Json& node) {
        if (!node.contains("cmds") || !node["cmds"].is_array()) return;
        for (const auto& item : node["cmds"]) {
            if (!item.contains("AlterTableCmd") || item["AlterTableCmd"].value("subtype", "") != "AT_DropColumn")
                continue;
            const std::string attribute = item["AlterTableCmd"].value("name", "");
            return consider(
                QueryAnalysis::dangerous("ALTER TYPE DROP ATTRIBUTE",
                                         fmt::format("This will permanently remove the attribute {} and its value from "
                                                     "every column and typed table of the type",
                                                     attribute))
                    .with_details("Every stored value of the type loses the attribute's data, in each table that has "
                                  "a column of the type and in each table made OF it, as ALTER TABLE ... DROP COLUMN "
                                  "loses a column's.")
                    .with_suggestion("Create a backup before dropping attributes"));
        }
    }

    // ALTER COLUMN c TYPE ... USING e writes e's value into c in every row: an e that reads no
    // column (USING 7, USING now()) gives every row one value and loses what the column held, as
    // UPDATE t SET c = 7 without WHERE would.
    void column_type_using(const Json& node) {
        if (node.value("subtype", "") != "AT_AlterColumnType" || !node.contains("def") ||
            !node["def"].contains("ColumnDef") || !node["def"]["ColumnDef"].contains("raw_default"))
            return;
        if (reads_column(node["def"]["ColumnDef"]["raw_default"])) return;
        const std::string column = node.value("name", "");
        consider(QueryAnalysis::dangerous(
                     "ALTER COLUMN TYPE", fmt::format("ALTER COLUMN {} TYPE ... USING replaces the column's value in "
                                                      "every row",
                                                      column))
                     .with_details("The USING expression computes each row's new value without reading any column, "
                                   "so every row gets the same value and what the column held is lost, as with an "
                                   "UPDATE without WHERE.")
                     .with_suggestion(fmt::format("Convert the column's own values: USING {}::new_type", column)));
    }

    void view_relations(const Json& node, int depth = 0) {
        if (depth > kMaxDepth) return;
        if (node.is_array()) {
            for (const auto& item : node) view_relations(item, depth + 1);
            return;
        }
        if (!node.is_object()) return;
        for (const auto& [key, value] : node.items()) {
            if (key == "RangeVar" && value.is_object()) reading.view_relations.push_back(value.value("relname", ""));
            else view_relations(value, depth + 1);
        }
    }

    void merge(const Json& node) {
        bool deletes = false;
        bool updates = false;
        // An ON that reads no column of the table (only the source's, or none) matches every row
        // of it or none: a DELETE or UPDATE clause without a condition of its own on the rows
        // then reaches them all.
        const ChangedRelation changed = changed_relation(node, "sourceRelation");
        const bool matches_every_row =
            !(node.contains("joinCondition") && reads_changed(node["joinCondition"], changed));
        bool deletes_every_row = false;
        bool updates_every_row = false;
        if (node.contains("mergeWhenClauses"))
            for (const auto& item : node["mergeWhenClauses"]) {
                if (!item.contains("MergeWhenClause")) continue;
                const Json& clause = item["MergeWhenClause"];
                const std::string command = clause.value("commandType", "");
                const bool every_row =
                    matches_every_row && !(clause.contains("condition") && reads_changed(clause["condition"], changed));
                deletes = deletes || command == "CMD_DELETE";
                updates = updates || command == "CMD_UPDATE";
                deletes_every_row = deletes_every_row || (every_row && command == "CMD_DELETE");
                updates_every_row = updates_every_row || (every_row && command == "CMD_UPDATE");
            }
        if (deletes_every_row) consider(grade_of(StatementEffect::removes_every_row));
        else if (updates_every_row) consider(grade_of(StatementEffect::changes_every_row));
        if (deletes) consider(grade_of(StatementEffect::merge_removes_rows));
        else if (updates) consider(grade_of(StatementEffect::merge_changes_rows));
    }

    // file_fdw's program option: each read of the foreign table runs the command on the server,
    // as COPY ... FROM PROGRAM does (an option dropped runs nothing).
    void foreign_program(const Json& options, const std::string& table) {
        if (!options.is_array()) return;
        for (const auto& item : options)
            if (item.contains("DefElem") && item["DefElem"].value("defname", "") == "program" &&
                item["DefElem"].value("defaction", "") != "DEFELEM_DROP") {
                domain::services::Effect effect{StatementEffect::reads_run_server_program};
                effect.name = table;
                return consider(grade_of(effect));
            }
    }

    void copy(const Json& node) {
        const bool from = node.value("is_from", false);
        if (node.value("is_program", false)) {
            reading.copy_program = true;
            consider(grade_of(StatementEffect::runs_server_program));
        } else if (node.contains("filename")) {
            reading.copy_server_file = true;
            consider(grade_of(from ? StatementEffect::copies_in : StatementEffect::copies_to_server_file));
        } else if (from) {
            consider(grade_of(StatementEffect::copies_in));
        }
    }

    void function_call(const Json& node) {
        if (!node.contains("funcname") || !node["funcname"].is_array() || node["funcname"].empty()) return;
        const Json& last = node["funcname"].back();
        function_call(node, last.contains("String") ? last["String"].value("sval", "") : std::string());
    }

public:
    // A call of `name` (as the server looks it up, without schema), as `node` makes it.
    void function_call(const Json& node, const std::string& name) {
        std::vector<std::string> inner_calls;
        const auto queries = names_only_ ? std::nullopt : constant_queries_grade(node, name, inner_calls);
        if (!queries) return call(name);
        // What the call runs is seen: the function's own question stands only where that asks.
        if (queries->risk_level == domain::services::QueryRiskLevel::safe) {
            reading.called_functions.push_back(name);
            if (later_) reading.later_called_functions.push_back(name);
        } else {
            call(name);
            consider(*queries);
        }
        for (const auto& inner : inner_calls) call(inner);
    }

private:
    // The functions that run a query their argument holds as text, and which arguments hold one
    // for the number they are given: ts_rewrite(query, target, substitute) runs none.
    static std::optional<std::vector<std::size_t>> query_arguments(const std::string& name, std::size_t count) {
        using Positions = std::vector<std::size_t>;
        if (name == "query_to_xml" || name == "query_to_xmlschema" || name == "query_to_xml_and_xmlschema" ||
            name == "ts_stat" || name == "crosstab2" || name == "crosstab3" || name == "crosstab4")
            return Positions{0};
        if (name == "crosstab") return count == 2 ? Positions{0, 1} : Positions{0};
        if (name == "ts_rewrite" && count == 3) return Positions{};
        if (name == "ts_rewrite" && count == 2) return Positions{1};
        return std::nullopt;
    }

    // The grade of the queries such a call runs, where each is a constant string (cast or not)
    // the server reads as this reading does (no backslash, which a session may read as an
    // escape) and one query that only reads: graded as the statement it is, as EXECUTE of a
    // constant is, with the functions it calls added to `calls`. None where a query is built
    // otherwise, or is another: the call asks then as the function's effect says.
    static std::optional<QueryAnalysis> constant_queries_grade(const Json& node, const std::string& name,
                                                               std::vector<std::string>& calls) {
        const Json args = node["args"];
        const std::size_t count = args.is_array() ? args.size() : 0;
        const auto positions = query_arguments(name, count);
        if (!positions) return std::nullopt;
        QueryAnalysis gravest = QueryAnalysis::safe();
        for (std::size_t at : *positions) {
            if (at >= count) return std::nullopt;
            Json argument = args[at];
            if (argument.contains("TypeCast")) argument = argument["TypeCast"]["arg"];
            // crosstab(source, n): a number of columns, no query.
            if (name == "crosstab" && at == 1 && argument.contains("A_Const") && argument["A_Const"].contains("ival"))
                continue;
            if (!argument.contains("A_Const") || !argument["A_Const"].contains("sval")) return std::nullopt;
            const std::string text = argument["A_Const"]["sval"].value("sval", "");
            if (text.find('\\') != std::string::npos) return std::nullopt;
            PostgresParse parse = parse_postgres(text, true);
            if (parse.error || parse.statements.size() != 1) return std::nullopt;
            // They run it read-only: a statement that writes itself fails there, and only a
            // query's calls do what they do.
            const PgJsonTree tree = parse.statements.front().tree();
            if (!tree.root().contains("SelectStmt") ||
                tree.mentions({"InsertStmt", "UpdateStmt", "DeleteStmt", "MergeStmt", "intoClause"}))
                return std::nullopt;
            QueryAnalysis grade = body_statements(text, std::move(parse), calls, nullptr);
            if (grade.risk_level > gravest.risk_level) gravest = std::move(grade);
        }
        return gravest;
    }

public:
    void call(const std::string& name) {
        reading.called_functions.push_back(name);
        if (names_only_ || later_) reading.later_called_functions.push_back(name);
        auto grade = side_effect_call_grade(name);
        if (!grade) return;
        if (!names_only_) return consider(std::move(*grade));
        if (!reading.default_effect) reading.default_effect = std::move(*grade);
    }

private:
    // The roles of a role option's list, as written: "a, b".
    static std::string role_names(const Json& def) {
        std::string names;
        if (!def.contains("arg") || !def["arg"].contains("List")) return names;
        for (const auto& item : def["arg"]["List"].value("items", Json()))
            if (item.contains("RoleSpec")) {
                if (!names.empty()) names += ", ";
                // CURRENT_USER and the like come as ROLESPEC_CURRENT_USER.
                std::string kind = item["RoleSpec"].value("roletype", "");
                if (kind.starts_with("ROLESPEC_")) kind = kind.substr(9);
                names += item["RoleSpec"].value("rolename", kind);
            }
        return names;
    }

    void role(const std::string& operation, const Json& node) {
        std::string granted;
        std::string joined;   // IN ROLE / IN GROUP: the roles it becomes a member of, as GRANT makes it
        std::string members;  // ROLE / USER: existing roles that become its members, and get its rights
        std::string admins;   // ADMIN: existing roles that become members who may hand it on
        each_option(node, [&](const Json& def) {
            const std::string name = def.value("defname", "");
            for (auto power : kPowerOptions)
                if (name == power && option_on(def) && granted.empty()) granted = name;
            if (name == "addroleto" && joined.empty()) joined = role_names(def);
            if (name == "rolemembers" && members.empty()) members = role_names(def);
            if (name == "adminmembers" && admins.empty()) admins = role_names(def);
        });
        std::string change;
        if (!granted.empty()) {
            std::string power = granted;
            for (char& c : power) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            change = "The role gets " + power;
        } else if (!joined.empty()) {
            change = "The role gets membership in " + joined;
        } else if (!admins.empty()) {
            change = "The existing roles " + admins + " become members of the new role, with the right to admit others";
        } else if (!members.empty()) {
            change = "The existing roles " + members + " become members of the new role and get what it is granted";
        } else {
            return;
        }
        consider(QueryAnalysis::warning(operation, operation + " will modify database permissions")
                     .with_details(change + ": permission changes may affect database security and access control."));
    }
};

}  // namespace

std::optional<QueryAnalysis> side_effect_call_grade(const std::string& name) {
    auto effect = domain::services::side_effect_function(name);
    if (!effect) return std::nullopt;
    return QueryAnalysis::warning(name + "()", fmt::format("{}() {}", name, effect->effect))
        .with_details("The function acts when the statement runs, however harmless the statement around it reads, "
                      "and a rollback does not undo what it did outside this transaction.");
}

namespace {

// Calls `on_object` with every object of the tree, parents before their children, down to
// kMaxDepth (deeper parts are the caller's concern: the tree walk refuses them).
template <typename OnObject>
void for_each_object(const Json& node, OnObject&& on_object, int depth = 0) {
    if (depth > kMaxDepth) return;
    if (node.is_array()) {
        for (const auto& item : node) for_each_object(item, on_object, depth + 1);
        return;
    }
    if (!node.is_object()) return;
    on_object(node);
    for (const auto& [key, value] : node.items()) for_each_object(value, on_object, depth + 1);
}

// The tables (names without schema) the statements of a tree add rows to: INSERT, COPY FROM
// and MERGE, whose new rows take the tables' defaults.
std::vector<std::string> filled_tables_in(const Json& tree) {
    std::vector<std::string> names;
    for_each_object(tree, [&](const Json& node) {
        for (const auto& [key, value] : node.items()) {
            const bool fills = key == "InsertStmt" || key == "MergeStmt" ||
                               (key == "CopyStmt" && value.is_object() && value.value("is_from", false));
            if (fills && value.is_object() && value.contains("relation") && value["relation"].is_object())
                names.push_back(value["relation"].value("relname", ""));
        }
    });
    return names;
}

}  // namespace

std::optional<NewRelation> new_relation(const PgJsonTree& tree) {
    ParseTree root = tree.root();
    if (!root.is_object() || root.size() != 1) return std::nullopt;
    // EXPLAIN ANALYZE runs the statement it explains, and so makes its relation.
    if (root.contains("ExplainStmt")) {
        const ParseTree explain = root["ExplainStmt"];
        bool analyze = false;
        each_option(explain, [&](const Json& def) {
            const std::string name = def.value("defname", "");
            if (name == "analyze" || name == "analyse") analyze = analyze || option_on(def);
        });
        if (!analyze || !explain.contains("query") || !explain["query"].is_object()) return std::nullopt;
        root = explain["query"];
        if (root.size() != 1) return std::nullopt;
    }
    const auto made = [](const ParseTree& relation, std::string kind) -> std::optional<NewRelation> {
        std::string name = relation.value("relname", "");
        if (name.empty()) return std::nullopt;
        const std::string schema = relation.value("schemaname", "");
        const bool temporary =
            relation.value("relpersistence", "") == "t" || schema == "pg_temp" || schema.starts_with("pg_temp_");
        return NewRelation{std::move(kind), std::move(name), temporary, temporary ? std::string() : schema};
    };
    if (root.contains("CreateStmt")) return made(root["CreateStmt"]["relation"], "TABLE");
    if (root.contains("ViewStmt")) return made(root["ViewStmt"]["view"], "VIEW");
    if (root.contains("CreateSeqStmt")) return made(root["CreateSeqStmt"]["sequence"], "SEQUENCE");
    if (root.contains("CreateForeignTableStmt"))
        return made(root["CreateForeignTableStmt"]["base"]["relation"], "FOREIGN TABLE");
    if (root.contains("CreateTableAsStmt")) {
        const ParseTree node = root["CreateTableAsStmt"];
        return made(node["into"]["rel"], node.value("objtype", "") == "OBJECT_MATVIEW" ? "MATERIALIZED VIEW" : "TABLE");
    }
    if (root.contains("SelectStmt") && root["SelectStmt"].contains("intoClause"))
        return made(root["SelectStmt"]["intoClause"]["rel"], "TABLE");
    return std::nullopt;
}


std::optional<NewSchema> new_schema(const PgJsonTree& tree) {
    if (!tree.mentions({"CreateSchemaStmt"})) return std::nullopt;
    const ParseTree root = tree.root();
    if (!root.is_object() || !root.contains("CreateSchemaStmt")) return std::nullopt;
    const ParseTree& node = root["CreateSchemaStmt"];
    NewSchema schema{node.value("schemaname", "")};
    if (schema.name.empty() && node.contains("authrole") && node["authrole"].is_object()) {
        // Without a name, the schema takes its owner's.
        const ParseTree& role = node["authrole"].contains("RoleSpec") ? node["authrole"]["RoleSpec"] : node["authrole"];
        const std::string kind = role.value("roletype", "");
        if (kind == "ROLESPEC_CSTRING") schema.name = role.value("rolename", "");
        else schema.owner_is_session = kind == "ROLESPEC_CURRENT_USER" || kind == "ROLESPEC_CURRENT_ROLE" ||
                                       kind == "ROLESPEC_SESSION_USER";
    }
    if (schema.name.empty() && !schema.owner_is_session) return std::nullopt;
    return schema;
}

std::vector<std::string> filled_table_names(const PgJsonTree& tree) {
    if (!tree.mentions({"InsertStmt", "CopyStmt", "MergeStmt"})) return {};
    return filled_tables_in(tree.root());
}

std::vector<std::string> qualified_column_names(const PgJsonTree& tree) {
    std::vector<std::string> names;
    if (!tree.mentions({"ColumnRef"})) return names;
    for_each_object(tree.root(), [&](const Json& node) {
        if (node.contains("ColumnRef") && node["ColumnRef"].contains("fields")) {
            const Json& fields = node["ColumnRef"]["fields"];
            if (fields.is_array() && fields.size() >= 2 && fields.back().contains("String"))
                names.push_back(fields.back()["String"].value("sval", ""));
        }
    });
    return names;
}

PgTreeReading read_statement_tree(const ParsedStatement& statement) {
    return read_statement_tree(statement, statement.tree());
}

PgTreeReading read_statement_tree(const ParsedStatement& statement, const PgJsonTree& tree) {
    TreeWalk walk;
    walk.statement_text_ = &statement.text;
    walk.location_offset_ = statement.offset;
    if (tree.root().is_null()) {
        // Never let through what could not be read.
        walk.reading.grade = QueryAnalysis::warning("UNKNOWN", "This statement could not be read")
                                 .with_details("Only statements known to read run without confirmation.");
        return std::move(walk.reading);
    }
    // Every node kind and field the walk grades, and those under which it stops.
    const bool needs_tree = tree.mentions(
        {"DeleteStmt", "UpdateStmt", "onConflictClause", "MergeStmt", "CreateTrigStmt", "CreateEventTrigStmt",
         "RuleStmt", "CopyStmt", "ExplainStmt", "CreateFunctionStmt", "CreateRoleStmt", "AlterRoleStmt",
         "VariableSetStmt", "DoStmt", "GrantStmt", "A_Indirection", "DefineStmt", "CreateOpClassItem",
         "CreateCastStmt", "CreateStmt", "CreateDomainStmt", "PrepareStmt", "ExecuteStmt", "DeallocateStmt",
         "DiscardStmt", "CallStmt", "RenameStmt", "AlterFunctionStmt", "raw_default", "ViewStmt", "CreateFdwStmt",
         "AlterFdwStmt", "CreatePLangStmt", "CreateRangeStmt", "AlterTableStmt", "CreateForeignTableStmt"});
    if (!needs_tree) {
        // Such a statement's calls are all in what it makes: a view's, index's or policy's
        // expressions, or an ALTER TABLE's defaults and checks. They are taken in the order
        // of the text.
        const bool later = tree.mentions(kObjectsCallingLater);
        for (const Json& call : tree.function_calls()) {
            const Json names = call["funcname"];
            // Unreadable: an empty name, which the callers do not let through.
            const std::string name = names.is_array() && !names.empty() && names.back().contains("String")
                                         ? names.back()["String"].value("sval", "")
                                         : std::string();
            walk.function_call(call, name);
            if (later) walk.reading.later_called_functions.push_back(name);
        }
        return std::move(walk.reading);
    }
    walk.walk(tree.root(), 0);
    return std::move(walk.reading);
}

}  // namespace zentrova::infrastructure::database
