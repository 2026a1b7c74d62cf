#include "infrastructure/database/pg_tree_grader.hpp"

#include "domain/services/side_effect_functions.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace zentrova::infrastructure::database {

using domain::entities::Json;
using domain::services::QueryAnalysis;
using domain::services::QueryRiskLevel;

namespace {

// Deeper than any tree the parser builds within its own stack limit; a deeper one is not
// let through unread.
constexpr int kMaxDepth = 4000;

// The grade the shared rules give the plain statement of a kind, so that a statement found in
// the tree reads exactly like the same statement typed on its own.
QueryAnalysis plain(std::string_view text) { return domain::services::analyze_query(text); }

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

// Role options that hand out power over the whole server.
constexpr std::string_view kPowerOptions[] = {"superuser", "createrole", "createdb", "replication", "bypassrls"};

class TreeWalk {
public:
    PgTreeReading reading;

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
                if (!visit(key, value)) continue;
            }
            walk(value, depth + 1);
        }
    }

private:
    void consider(QueryAnalysis analysis) {
        if (analysis.risk_level > reading.grade.risk_level) reading.grade = std::move(analysis);
    }

    // Grades one node; false when what it holds does not run with the statement.
    bool visit(const std::string& kind, const Json& node) {
        if (kind == "DeleteStmt") {
            consider(plain(node.contains("whereClause") ? "DELETE FROM t WHERE c" : "DELETE FROM t"));
        } else if (kind == "UpdateStmt") {
            consider(plain(node.contains("whereClause") ? "UPDATE t SET c = 1 WHERE c" : "UPDATE t SET c = 1"));
        } else if (kind == "InsertStmt") {
            if (node.contains("onConflictClause") &&
                node["onConflictClause"].value("action", "") == "ONCONFLICT_UPDATE")
                consider(plain("INSERT INTO t VALUES (1) ON CONFLICT (c) DO UPDATE SET c = 1"));
        } else if (kind == "MergeStmt") {
            merge(node);
        } else if (kind == "CreateTrigStmt") {
            consider(plain("CREATE TRIGGER tr AFTER INSERT ON t EXECUTE FUNCTION f()"));
        } else if (kind == "RuleStmt") {
            consider(plain("CREATE RULE r AS ON INSERT TO t DO NOTHING"));
            return false;  // its actions run later, when the rule applies
        } else if (kind == "CopyStmt") {
            copy(node);
        } else if (kind == "ExplainStmt") {
            bool analyze = false;
            each_option(node, [&](const Json& def) {
                const std::string name = def.value("defname", "");
                if (name == "analyze" || name == "analyse") analyze = analyze || option_on(def);
            });
            return analyze;  // only planned, the statement never runs
        } else if (kind == "CreateFunctionStmt") {
            return false;  // a body runs when the function is called, not now
        } else if (kind == "FuncCall") {
            function_call(node);
        } else if (kind == "GrantStmt") {
            // Also a CREATE SCHEMA element.
            consider(plain(node.value("is_grant", false) ? "GRANT SELECT ON t TO r" : "REVOKE SELECT ON t FROM r"));
        } else if (kind == "CreateRoleStmt" || kind == "AlterRoleStmt") {
            role(kind == "CreateRoleStmt" ? "CREATE ROLE" : "ALTER ROLE", node);
        } else if (kind == "VariableSetStmt") {
            if (!node.value("is_local", false)) reading.session_setting = true;
        } else if (kind == "DoStmt") {
            reading.do_block = true;
        }
        return true;
    }

    void merge(const Json& node) {
        bool deletes = false;
        bool updates = false;
        if (node.contains("mergeWhenClauses"))
            for (const auto& item : node["mergeWhenClauses"]) {
                const std::string command = item.contains("MergeWhenClause")
                                                ? item["MergeWhenClause"].value("commandType", "")
                                                : std::string();
                deletes = deletes || command == "CMD_DELETE";
                updates = updates || command == "CMD_UPDATE";
            }
        if (deletes) consider(plain("MERGE INTO t USING u ON t.c = u.c WHEN MATCHED THEN DELETE"));
        else if (updates) consider(plain("MERGE INTO t USING u ON t.c = u.c WHEN MATCHED THEN UPDATE SET c = 1"));
    }

    void copy(const Json& node) {
        const bool from = node.value("is_from", false);
        if (node.value("is_program", false)) {
            reading.copy_program = true;
            consider(plain("COPY t TO PROGRAM 'p'"));
        } else if (node.contains("filename")) {
            reading.copy_server_file = true;
            consider(plain(from ? "COPY t FROM 'f'" : "COPY t TO 'f'"));
        } else if (from) {
            consider(plain("COPY t FROM STDIN"));
        }
    }

    void function_call(const Json& node) {
        if (!node.contains("funcname") || !node["funcname"].is_array() || node["funcname"].empty()) return;
        const Json& last = node["funcname"].back();
        call(last.contains("String") ? last["String"].value("sval", "") : std::string());
    }

public:
    void call(const std::string& name) {
        reading.called_functions.push_back(name);
        auto effect = domain::services::side_effect_function(name);
        if (!effect) return;
        consider(QueryAnalysis::warning(name + "()", fmt::format("{}() {}", name, effect->effect))
                     .with_details("The function acts when the statement runs, however harmless the statement "
                                   "around it reads, and a rollback does not undo what it did outside this "
                                   "transaction."));
    }

private:
    void role(const std::string& operation, const Json& node) {
        std::string granted;
        each_option(node, [&](const Json& def) {
            const std::string name = def.value("defname", "");
            for (auto power : kPowerOptions)
                if (name == power && option_on(def) && granted.empty()) granted = name;
        });
        if (granted.empty()) return;
        std::string upper = granted;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        consider(QueryAnalysis::warning(operation, operation + " will modify database permissions")
                     .with_details(fmt::format("The role gets {}: permission changes may affect database security "
                                               "and access control.",
                                               upper)));
    }
};

}  // namespace

PgTreeReading read_statement_tree(const ParsedStatement& statement) {
    TreeWalk walk;
    // Every node kind and field the walk grades, and those under which it stops.
    const bool needs_tree = statement.mentions({"DeleteStmt", "UpdateStmt", "onConflictClause", "MergeStmt",
                                                "CreateTrigStmt", "RuleStmt", "CopyStmt", "ExplainStmt",
                                                "CreateFunctionStmt", "CreateRoleStmt", "AlterRoleStmt",
                                                "VariableSetStmt", "DoStmt", "GrantStmt"});
    if (!needs_tree) {
        for (const auto& name : statement.called_names()) walk.call(name);
        return std::move(walk.reading);
    }
    const Json tree = statement.tree();
    if (tree.is_null()) {
        // Never let through what could not be read.
        walk.reading.grade = QueryAnalysis::warning("UNKNOWN", "This statement could not be read")
                                 .with_details("Only statements known to read run without confirmation.");
        return std::move(walk.reading);
    }
    walk.walk(tree, 0);
    return std::move(walk.reading);
}

}  // namespace zentrova::infrastructure::database
