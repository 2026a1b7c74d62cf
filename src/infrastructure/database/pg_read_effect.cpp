#include "infrastructure/database/pg_read_effect.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zentrova::infrastructure::database {

namespace {

// Nodes nested this deep are not looked into: no read is that deep.
constexpr int kMaxDepth = 2000;

// What makes a query more than a read: a data-changing statement nested in it (a WITH's), a
// table it makes (SELECT ... INTO) or the rows it locks (FOR UPDATE, FOR SHARE). The parser
// writes a field only when it is set.
bool beyond_reading_key(std::string_view key) {
    return key == "InsertStmt" || key == "UpdateStmt" || key == "DeleteStmt" || key == "MergeStmt" ||
           key == "intoClause" || key == "lockingClause";
}

// Whether any object of the tree has one of those keys (string values are not keys).
bool holds_beyond_reading(const ParseTree& node, int depth) {
    if (depth > kMaxDepth) return true;
    if (node.is_object()) {
        for (const auto& [key, value] : node.items())
            if (beyond_reading_key(key) || holds_beyond_reading(value, depth + 1)) return true;
    } else if (node.is_array()) {
        for (const auto& item : node)
            if (holds_beyond_reading(item, depth + 1)) return true;
    }
    return false;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ANALYZE is on unless its value plainly turns it off (false, off or 0; the server refuses
// any other word).
bool explain_analyzes(const ParseTree& explain) {
    if (!explain.contains("options") || !explain["options"].is_array()) return false;
    for (const auto& option : explain["options"]) {
        if (!option.is_object() || !option.contains("DefElem")) continue;
        const ParseTree& element = option["DefElem"];
        if (lower(element.value("defname", "")) != "analyze") continue;
        if (!element.contains("arg")) return true;
        const ParseTree& arg = element["arg"];
        if (arg.contains("String")) {
            const std::string value = lower(arg["String"].value("sval", ""));
            if (value != "false" && value != "off") return true;
        } else if (arg.contains("Integer")) {
            // The parser leaves a zero out.
            if (arg["Integer"].value("ival", 0) != 0) return true;
        } else if (arg.contains("Boolean")) {
            if (arg["Boolean"].value("boolval", false)) return true;
        } else {
            return true;
        }
    }
    return false;
}

bool query_reads(const ParseTree& statement) {
    return statement.is_object() && statement.contains("SelectStmt") && !holds_beyond_reading(statement, 0);
}

}  // namespace

bool tree_only_reads(const ParseTree& statement) {
    if (!statement.is_object()) return false;
    if (statement.contains("VariableShowStmt")) return true;
    if (statement.contains("SelectStmt")) return query_reads(statement);
    if (!statement.contains("ExplainStmt")) return false;
    const ParseTree& explain = statement["ExplainStmt"];
    if (!explain_analyzes(explain)) return true;  // only planned, never run
    return explain.contains("query") && query_reads(explain["query"]);
}

std::optional<bool> statement_only_reads(std::string_view statement, bool standard_conforming_strings) {
    bool reads = true;
    for (bool standard : {standard_conforming_strings, !standard_conforming_strings}) {
        if (standard != standard_conforming_strings && statement.find('\\') == std::string_view::npos) break;
        PostgresParse parse = parse_postgres(statement, standard);
        if (parse.error) {
            if (standard == standard_conforming_strings) return std::nullopt;
            continue;  // the other setting cannot read it, so the server does not run it so
        }
        if (parse.statements.size() > 1) return false;
        for (const auto& parsed : parse.statements) {
            const PgJsonTree tree = parsed.tree();
            reads = reads && tree_only_reads(tree.root());
        }
    }
    return reads;
}

}  // namespace zentrova::infrastructure::database
