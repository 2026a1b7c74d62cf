#include "infrastructure/database/pg_statement_grading.hpp"

#include "domain/services/pg_sql_lexer.hpp"
#include "domain/services/query_validator.hpp"
#include "domain/services/statement_effects.hpp"
#include "infrastructure/database/pg_parser.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"
#include "infrastructure/database/pg_tree_grader.hpp"
#include "infrastructure/database/pg_words_by_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace zentrova::infrastructure::database {

using domain::services::EngineParse;
using domain::services::grade_of;
using domain::services::PreparedGrades;
using domain::services::QueryAnalysis;
using domain::services::StatementEffect;

namespace {

// What earlier statements of a text set up for later ones: the SQL functions it creates, by
// name, with their bodies' grades (a later call runs that body), and the statements it
// prepares, by name, with their grades (a later EXECUTE runs them).
struct EarlierStatements {
    // Every function of a name: a call is not resolved among overloads and schemas, so it may
    // run any of them.
    std::map<std::string, std::vector<CreatedFunction>> functions;
    std::map<std::string, QueryAnalysis> prepared;
    // The functions that a trigger, rule, default or the like the script makes calls each time
    // it is used: the body they run is the one they have then, so a later CREATE OR REPLACE, or
    // a later function one of them calls, changes what a plain INSERT does.
    std::set<std::string> called_later;
    // The new tables whose defaults call a function with an effect, by name without schema:
    // an insert into one of them runs it.
    std::map<std::string, QueryAnalysis> default_effects;
    // The new domains whose default calls a function with an effect, by name without schema:
    // a new table's column of that type without a default of its own takes it.
    std::map<std::string, QueryAnalysis> domain_effects;
    // The new tables with a column of such a domain, whether it has a default of its own or
    // not: a table made LIKE one without its defaults takes the domain's.
    std::map<std::string, QueryAnalysis> column_type_effects;
    // Whether one of `functions` does something (kept once set: a harmless replacement only
    // leaves the script's calls looked up for nothing).
    bool any_does_something = false;
    // The tables, views and sequences it creates outside the temporary schema, by name without
    // schema: a later temporary relation of the name hides them, as it hides the catalog's.
    std::set<std::string> made_relations;
};

// The gravest of what calling `name` runs: its body, and the bodies of the functions it calls
// that the script creates, however late (PL/pgSQL looks them up when it runs).
const QueryAnalysis* call_grade(const std::string& name, const EarlierStatements& earlier,
                                std::set<std::string>& seen) {
    if (!seen.insert(name).second) return nullptr;
    auto found = earlier.functions.find(name);
    if (found == earlier.functions.end()) return nullptr;
    const QueryAnalysis* gravest = nullptr;
    for (const auto& function : found->second) {
        if (!gravest || function.body.risk_level > gravest->risk_level) gravest = &function.body;
        // Its inserts run the defaults of the tables they fill, as the script has made them by
        // the time of the call.
        for (const auto& table : function.fills)
            if (auto effect = earlier.default_effects.find(table);
                effect != earlier.default_effects.end() && effect->second.risk_level > gravest->risk_level)
                gravest = &effect->second;
        for (const auto& callee : function.calls)
            if (const QueryAnalysis* inner = call_grade(callee, earlier, seen);
                inner && inner->risk_level > gravest->risk_level)
                gravest = inner;
    }
    return gravest;
}

// What the functions of the script a statement calls make as they run that the session's
// catalog and role tell the grade of: temporary relations, which may hide its tables, and
// schemas, which may come first in its search path.
struct MadeByCalls {
    std::vector<NewRelation> temporary;
    std::vector<NewSchema> schemas;
};

// What calling `name` makes: the functions its body creates, those that the triggers, rules
// and the like it makes call later, the relations and schemas it makes (MadeByCalls), and the
// same of the functions it calls that the script creates.
void made_by_call(const std::string& name, const EarlierStatements& earlier, std::set<std::string>& seen,
                  std::vector<CreatedFunction>& functions, std::vector<std::string>& later, MadeByCalls& objects) {
    if (!seen.insert(name).second) return;
    auto found = earlier.functions.find(name);
    if (found == earlier.functions.end()) return;
    for (const auto& function : found->second) {
        functions.insert(functions.end(), function.creates.begin(), function.creates.end());
        later.insert(later.end(), function.later_calls.begin(), function.later_calls.end());
        objects.temporary.insert(objects.temporary.end(), function.temporary_relations.begin(),
                                 function.temporary_relations.end());
        objects.schemas.insert(objects.schemas.end(), function.schemas.begin(), function.schemas.end());
        for (const auto& callee : function.calls) made_by_call(callee, earlier, seen, functions, later, objects);
    }
}

// Whether a function's body does something: a harmless one, calling nothing and making nothing
// the session's catalog or role tells the grade of, can make nothing graver that calls it.
bool does_something(const CreatedFunction& function) {
    return function.body.risk_level != domain::services::QueryRiskLevel::safe || !function.calls.empty() ||
           !function.creates.empty() || !function.later_calls.empty() || !function.temporary_relations.empty() ||
           !function.schemas.empty();
}

// CREATE OR REPLACE of the same function replaces its body; any other is one more.
void remember(EarlierStatements& earlier, CreatedFunction created) {
    earlier.any_does_something = earlier.any_does_something || does_something(created);
    auto& same_name = earlier.functions[created.name];
    auto same = std::find_if(same_name.begin(), same_name.end(),
                             [&](const CreatedFunction& function) { return function.signature == created.signature; });
    if (same != same_name.end()) *same = std::move(created);
    else same_name.push_back(std::move(created));
}

// A call of a function the script gives a body is as grave as what that body runs: a
// statement refused on its own is refused behind a call too.
QueryAnalysis runs_body(const std::string& name, const QueryAnalysis& body, std::string_view why) {
    QueryAnalysis grade =
        QueryAnalysis::warning(name + "()", fmt::format("{}() runs the body this script gives it", name))
            .with_details(fmt::format("{}: {}", why, body.message.value_or(body.operation_type)));
    grade.risk_level = body.risk_level;
    grade.requires_confirmation = body.requires_confirmation;
    return grade;
}

// `reading`: the statement's own (read_statement_tree), `tree` the one it was read from.
// `by_calls`, when given, takes what the functions of the script that the statement calls make
// as they run.
QueryAnalysis statement_grade(const PgJsonTree& tree, PgTreeReading reading, EarlierStatements& earlier,
                              bool* read_whole = nullptr, MadeByCalls* by_calls = nullptr) {
    if (read_whole) *read_whole = reading.read_whole;
    QueryAnalysis grade = std::move(reading.grade);
    std::vector<std::string> called = std::move(reading.called_functions);
    // A DO block's functions exist from the moment its statement creating them runs, and the
    // block may call them itself.
    bool creates = (reading.created_function && does_something(*reading.created_function)) ||
                   std::any_of(reading.created_in_block.begin(), reading.created_in_block.end(), does_something);
    for (auto& function : reading.created_in_block) remember(earlier, std::move(function));
    // t.f, which is f(t) where t has no column f, only matters for a function the script makes
    // with a body that does something (reading a huge statement's tree is costly).
    if (earlier.any_does_something)
        for (auto& name : qualified_column_names(tree)) called.push_back(std::move(name));
    // An EXPLAIN runs, as it plans, the functions of the script that the planner may fold.
    for (auto& name : reading.planned_calls)
        if (auto found = earlier.functions.find(name);
            found != earlier.functions.end() &&
            std::any_of(found->second.begin(), found->second.end(),
                        [](const CreatedFunction& function) { return function.runs_when_planned; }))
            called.push_back(std::move(name));
    for (const auto& name : called) {
        std::set<std::string> seen;
        const QueryAnalysis* body = call_grade(name, earlier, seen);
        if (!body || body->risk_level <= grade.risk_level) continue;
        grade = runs_body(name, *body,
                          "The function is created earlier in the script, and calling it does what its body does");
    }
    // A function of the script that creates functions as it runs makes them for later calls.
    std::vector<CreatedFunction> made;
    std::vector<std::string> later;
    MadeByCalls objects;
    std::set<std::string> seen;
    for (const auto& name : called) made_by_call(name, earlier, seen, made, later, objects);
    if (by_calls) *by_calls = std::move(objects);
    creates = creates || std::any_of(made.begin(), made.end(), does_something);
    for (auto& function : made) remember(earlier, std::move(function));
    for (auto& name : later) earlier.called_later.insert(std::move(name));
    for (const auto& name : reading.executed) {
        // One the text does not prepare itself runs a statement not known here, whatever its
        // name spells.
        auto found = earlier.prepared.find(name);
        QueryAnalysis executed = found != earlier.prepared.end() ? found->second
                                                                 : grade_of(StatementEffect::executes_unknown_prepared);
        if (executed.risk_level > grade.risk_level) grade = std::move(executed);
    }
    if (reading.created_function) remember(earlier, std::move(*reading.created_function));
    if (reading.revolatilized_function) {
        // Which function of the name it is is not resolved: each of them may be the one made
        // foldable, and only the one of its name is surely no longer.
        const auto& [name, runs_when_planned] = *reading.revolatilized_function;
        if (auto found = earlier.functions.find(name);
            found != earlier.functions.end() && (runs_when_planned || found->second.size() == 1))
            for (auto& function : found->second) function.runs_when_planned = runs_when_planned;
    }
    if (reading.renamed_function) {
        // The body now runs under the new name; which function of the old name was renamed is
        // not resolved, so each of them may answer to the new one.
        const auto& [from, to] = *reading.renamed_function;
        if (auto found = earlier.functions.find(from); found != earlier.functions.end() && from != to) {
            std::vector<CreatedFunction> moved = found->second;
            for (auto& function : moved) function.name = to;
            auto& same_name = earlier.functions[to];
            same_name.insert(same_name.end(), moved.begin(), moved.end());
        }
    }
    if (creates)
        for (const auto& name : earlier.called_later) {
            std::set<std::string> seen;
            const QueryAnalysis* body = call_grade(name, earlier, seen);
            if (!body || body->risk_level <= grade.risk_level) continue;
            grade = runs_body(name, *body,
                              "A trigger, rule, view or other object of the script calls the function each time it "
                              "is used, and from now on that does what its body does");
        }
    for (auto& name : reading.later_called_functions) earlier.called_later.insert(std::move(name));
    // A renamed function keeps the objects that call it, which now reach it by its new name.
    if (reading.renamed_function && earlier.called_later.count(reading.renamed_function->first))
        earlier.called_later.insert(reading.renamed_function->second);
    if (!earlier.default_effects.empty()) {
        std::vector<std::string> filled = filled_table_names(tree);
        filled.insert(filled.end(), reading.filled_tables.begin(), reading.filled_tables.end());
        for (const auto& table : filled)
            if (auto found = earlier.default_effects.find(table);
                found != earlier.default_effects.end() && found->second.risk_level > grade.risk_level)
                grade = found->second;
    }
    if (!reading.created_domain.empty()) {
        // Its own default, or else that of the domain it is made over.
        std::optional<QueryAnalysis> effect = reading.default_effect;
        if (!reading.domain_has_default)
            if (auto base = earlier.domain_effects.find(reading.domain_base); base != earlier.domain_effects.end())
                effect = base->second;
        if (effect) earlier.domain_effects[reading.created_domain] = std::move(*effect);
    }
    if (!reading.created_table.empty()) {
        auto graver = [](std::optional<QueryAnalysis>& kept, const std::map<std::string, QueryAnalysis>& effects,
                         const std::string& name) {
            if (auto found = effects.find(name);
                found != effects.end() && (!kept || found->second.risk_level > kept->risk_level))
                kept = found->second;
        };
        std::optional<QueryAnalysis> effect = std::move(reading.default_effect);
        std::optional<QueryAnalysis> type_effect;
        for (const auto& type : reading.defaultless_column_types) graver(effect, earlier.domain_effects, type);
        for (const auto& type : reading.column_types) graver(type_effect, earlier.domain_effects, type);
        // The tables it copies: their defaults, or only their columns' types.
        for (const auto& table : reading.defaults_from) {
            graver(effect, earlier.default_effects, table);
            graver(type_effect, earlier.column_type_effects, table);
        }
        for (const auto& table : reading.types_from) {
            graver(effect, earlier.column_type_effects, table);
            graver(type_effect, earlier.column_type_effects, table);
        }
        if (effect) earlier.default_effects[reading.created_table] = std::move(*effect);
        if (type_effect) earlier.column_type_effects[reading.created_table] = std::move(*type_effect);
    }
    if (!reading.created_view.empty()) {
        // A row inserted through the view is a row of the table under it, with that table's defaults.
        std::optional<QueryAnalysis> effect;
        for (const auto& relation : reading.view_relations)
            if (auto found = earlier.default_effects.find(relation);
                found != earlier.default_effects.end() && (!effect || found->second.risk_level > effect->risk_level))
                effect = found->second;
        if (effect) earlier.default_effects[reading.created_view] = std::move(*effect);
    }
    if (reading.prepared) earlier.prepared[*reading.prepared] = grade;
    if (reading.deallocated && reading.deallocated->empty()) earlier.prepared.clear();
    else if (reading.deallocated) earlier.prepared.erase(*reading.deallocated);
    return grade;
}

// statement_grade of a statement with nothing before it, into `none`, empty. Nothing the
// statements before it made is there to find, so only the functions a DO block of it creates
// (which it may call itself) and its EXECUTEs (of statements prepared elsewhere) make its grade
// other than its tree's: without them, its reading is not copied to be graded.
QueryAnalysis grade_alone(const PgJsonTree& tree, const PgTreeReading& reading, EarlierStatements& none,
                          bool* read_whole) {
    if (!reading.created_in_block.empty() || !reading.executed.empty())
        return statement_grade(tree, reading, none, read_whole);
    *read_whole = reading.read_whole;
    if (reading.prepared) none.prepared[*reading.prepared] = reading.grade;
    return reading.grade;
}

bool is_punct(const domain::services::SqlToken& token, char c) {
    return token.kind == domain::services::SqlToken::Kind::Other && token.text.size() == 1 && token.text[0] == c;
}

// A text the parser cannot read (syntax newer than its grammar runs on a newer server) is
// still searched for calls of functions with an effect, by the tokens of either reading of
// backslashes: a name before "(", or after ")." (the attribute notation (x).f).
std::optional<QueryAnalysis> side_effect_call_by_tokens(std::string_view text) {
    using Kind = domain::services::SqlToken::Kind;
    for (const bool standard : {true, false}) {
        std::vector<domain::services::SqlToken> tokens;
        for (auto& token : domain::services::lex_sql(text, standard))
            if (token.kind != Kind::Comment) tokens.push_back(std::move(token));
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const auto& token = tokens[i];
            if (token.kind != Kind::Word && token.kind != Kind::QuotedIdentifier) continue;
            std::size_t next = i + 1;  // past a U& name's UESCAPE clause
            if (next + 1 < tokens.size() && tokens[next].kind == Kind::Word && tokens[next].text == "UESCAPE")
                next += 2;
            const bool called = (next < tokens.size() && is_punct(tokens[next], '(')) ||
                                (i >= 2 && is_punct(tokens[i - 1], '.') && is_punct(tokens[i - 2], ')'));
            if (!called) continue;
            // The name the server looks up: a bare name folds to lower case.
            std::string name = token.text;
            if (token.kind == Kind::Word)
                for (char& c : name)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (auto grade = side_effect_call_grade(name)) return grade;
        }
    }
    return std::nullopt;
}

// A text the parser cannot read as a whole may still hold statements it can: one statement of
// newer syntax must not leave the others to the token rules, which see nothing of a role's
// options or a function's body. Each piece the text splits into is read on its own, in order,
// by either reading of backslashes where it holds one.
std::optional<QueryAnalysis> readable_statements_grade(std::string_view text, bool standard_strings) {
    std::optional<QueryAnalysis> gravest;
    for (const bool standard : {standard_strings, !standard_strings}) {
        if (standard != standard_strings && text.find('\\') == std::string_view::npos) continue;
        EarlierStatements earlier;
        for (const auto& piece : split_postgres_statements(text)) {
            PostgresParse parse = parse_postgres(piece, standard);
            if (parse.error) continue;
            for (const auto& statement : parse.statements) {
                const PgJsonTree tree = statement.tree();
                QueryAnalysis grade = statement_grade(tree, read_statement_tree(statement, tree), earlier);
                if (!gravest || grade.risk_level > gravest->risk_level) gravest = std::move(grade);
            }
        }
    }
    return gravest;
}

// A new schema named as the session's role comes first in the role's search path ("$user",
// public): from then on the role's unqualified names find the schema's tables, functions and
// types before those of public.
std::optional<QueryAnalysis> shadowing_schema_grade(const NewSchema& schema, std::string_view user) {
    if (user.empty()) return std::nullopt;
    const std::string name = schema.owner_is_session ? std::string(user) : schema.name;
    if (name != user) return std::nullopt;
    return QueryAnalysis::warning("CREATE SCHEMA",
                                  fmt::format("CREATE SCHEMA {} comes first in the search path of the role {}", name,
                                              name))
        .with_details("The search path begins with \"$user\": from now on the role's unqualified names find the "
                      "tables, functions and types of this schema before those of public, so a table made here "
                      "hides the one of the same name.")
        .with_suggestion("Give the schema a name no role has");
}

// The same of a statement's own schema and of those the functions it calls make as they run.
std::optional<QueryAnalysis> shadowing_schema_grade(const PgJsonTree& tree, std::string_view user,
                                                    const std::vector<NewSchema>& by_calls = {}) {
    if (user.empty()) return std::nullopt;
    if (auto schema = new_schema(tree))
        if (auto grade = shadowing_schema_grade(*schema, user)) return grade;
    for (const auto& schema : by_calls)
        if (auto grade = shadowing_schema_grade(schema, user)) return grade;
    return std::nullopt;
}

// A statement's new relations, its own and the temporary ones the functions it calls make, when
// they hide a relation of the name (RelationLookup): the session's later statements that name it
// without schema reach the new one. A temporary one also hides a relation the script made before.
class RelationHiding {
public:
    RelationHiding(std::optional<NewRelation> own, const RelationLookup& relations)
        : own_(std::move(own)), relations_(relations) {}

    // With what the script made before it in `known`; `by_calls`: what the functions the
    // statement calls make as they run.
    std::optional<QueryAnalysis> grade(const EarlierStatements& known, const std::vector<NewRelation>& by_calls = {}) {
        if (own_)
            if (auto hides = hiding(*own_, known)) return hides;
        for (const auto& made : by_calls)
            if (auto hides = hiding(made, known)) return hides;
        return std::nullopt;
    }

    // Whether the statement makes a relation of its own (whose grade may then ask the catalog).
    bool makes() const { return own_.has_value(); }

    void remember(EarlierStatements& earlier) const {
        if (own_ && !own_->temporary) earlier.made_relations.insert(own_->name);
    }

private:
    std::optional<QueryAnalysis> hiding(const NewRelation& made, const EarlierStatements& known) {
        if (!made.temporary || !known.made_relations.contains(made.name)) {
            // The catalog is asked once a relation, for the statement alone and in its script alike.
            const auto key = std::make_tuple(made.temporary, made.schema, made.name);
            auto found = in_catalog_.find(key);
            if (found == in_catalog_.end())
                found = in_catalog_.emplace(key, relations_ && relations_(made.name, made.schema, made.temporary)).first;
            if (!found->second) return std::nullopt;
        }
        domain::services::Effect effect{made.temporary ? StatementEffect::hides_with_temporary
                                                       : StatementEffect::hides_with_new};
        effect.object_kind = made.kind;
        effect.name = made.name;
        return grade_of(effect);
    }

    std::optional<NewRelation> own_;
    const RelationLookup& relations_;
    std::map<std::tuple<bool, std::string, std::string>, bool> in_catalog_;
};

// A statement the rules need not read: the graver of the tree's grade and the words' grade as
// the tree tells it, the words' on equal levels, as analyze_query would keep them.
// `words`: the words' grade as the tree tells it, read once for the statement alone and in its
// script alike where it runs no prepared statement (whose grade depends on what came before).
void read_whole_by_tree(const PgJsonTree& tree, std::string_view text, const PreparedGrades& prepared,
                        QueryAnalysis& grade, bool& read_whole, std::optional<std::optional<QueryAnalysis>>& words) {
    if (read_whole) return;
    if (!words) words = words_grade_by_tree(tree, text, prepared);
    if (!*words) return;
    if (grade.risk_level <= (*words)->risk_level) grade = **words;
    read_whole = true;
}

// What the grade of a statement reads of it alone, whatever the statements before it did: read
// on whichever thread parsed it, beside the grading of those before it.
struct StatementRead {
    PgJsonTree tree;
    PgTreeReading reading;
    std::optional<QueryAnalysis> shadowing;
    std::optional<NewRelation> made;
    std::optional<std::optional<QueryAnalysis>> words;  // read_whole_by_tree's, where it reads them
    // Its grade as a text of its own, where asked for, and where the session's catalog has no
    // say in it (a new temporary relation, graded in order, as the catalog is asked then).
    std::optional<EngineParse::Statement> alone;
};

// The statement texts of a script whose grade as a text of their own is made, by whichever
// statement of the text claims it first, on any of the threads that read the pieces: a script
// that repeats a statement has it graded alone once, and holds that grade once.
class AloneOnce {
public:
    // Whether `source` (a statement's bytes in the script) is this statement's to grade alone.
    bool claim(std::string_view source) {
        std::lock_guard lock(mutex_);
        return claimed_.insert(source).second;
    }
    // The claims of a reading given up (the text parsed whole after all), on one thread.
    void clear() { claimed_.clear(); }

private:
    std::mutex mutex_;
    std::unordered_set<std::string_view> claimed_;
};

// `words_by_tree`: whether the statement's words may be graded by its tree (read_whole_by_tree);
// `alone`: where its grade as a text of its own is wanted, who makes it.
StatementRead read_statement(ParsedStatement& statement, std::string_view current_user, bool words_by_tree,
                             AloneOnce* alone) {
    StatementRead read;
    read.tree = statement.tree();
    read.reading = read_statement_tree(statement, read.tree);
    read.shadowing = shadowing_schema_grade(read.tree, current_user);
    read.made = new_relation(read.tree);
    // The words of an EXECUTE are graded by what the statements before it prepared: in order.
    const bool executes = !read.reading.executed.empty();
    if (words_by_tree && !executes && !read.reading.read_whole)
        read.words = words_grade_by_tree(read.tree, statement.text, PreparedGrades{});
    if (alone && !read.made && alone->claim(statement.source)) {
        EarlierStatements none;
        bool alone_read_whole = false;
        QueryAnalysis own = grade_alone(read.tree, read.reading, none, &alone_read_whole);
        if (read.shadowing && read.shadowing->risk_level > own.risk_level) own = *read.shadowing;
        std::optional<std::optional<QueryAnalysis>> words_alone;
        if (words_by_tree)
            read_whole_by_tree(read.tree, statement.text, none.prepared, own, alone_read_whole,
                               executes ? words_alone : read.words);
        read.alone = EngineParse::Statement{statement.text, std::move(own), alone_read_whole};
    }
    return read;
}

// The reading of each statement of a piece, in order.
struct PieceRead final : PieceReading {
    std::vector<StatementRead> statements;
};

// With `alone`, also each statement graded as a text of its own, from the same reading: where
// the text has no backslash (whose other reading a statement alone makes of its own), as
// parse_postgres_statements of the statement's text grades it. `split`, when given, takes
// split_postgres_statements of the text where its pieces were cut by the same reading.
EngineParse parse_text(std::string_view text, std::optional<PostgresParse> parsed, bool standard_strings,
                       std::optional<int> server_major, std::string_view current_user,
                       const RelationLookup& relations, std::vector<EngineParse>* alone,
                       std::optional<std::vector<std::string>>* split = nullptr) {
    EngineParse out;
    if (alone && (text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos))
        alone = nullptr;
    EarlierStatements earlier;
    AloneOnce alone_once;
    // The texts of statements making relations graded alone, in order, where the catalog is
    // asked whether they hide one (AloneOnce takes the others, on the parsing threads).
    std::unordered_set<std::string_view> made_alone;
    // The other reading of backslashes may cut the text elsewhere: its words are read then.
    const bool whole_by_tree = text.find('\\') == std::string_view::npos;
    const auto grade_one = [&](ParsedStatement& statement, StatementRead read) {
        bool read_whole = false;
        const PgJsonTree& tree = read.tree;
        PgTreeReading& reading = read.reading;
        auto shadowing = std::move(read.shadowing);
        RelationHiding hiding(std::move(read.made), relations);
        std::optional<std::optional<QueryAnalysis>>& words = read.words;
        const bool executes = !reading.executed.empty();
        const std::optional<std::string> prepares = reading.prepared;
        if (alone && read.alone) {
            EngineParse& parse_alone = alone->emplace_back();
            parse_alone.parsed = true;
            parse_alone.statements.push_back(std::move(*read.alone));
        } else if (alone && hiding.makes() && made_alone.insert(statement.source).second) {
            EarlierStatements none;
            bool alone_read_whole = false;
            QueryAnalysis own = grade_alone(tree, reading, none, &alone_read_whole);
            if (shadowing && shadowing->risk_level > own.risk_level) own = *shadowing;
            if (auto hides = hiding.grade(none); hides && hides->risk_level > own.risk_level) own = std::move(*hides);
            std::optional<std::optional<QueryAnalysis>> words_alone;
            if (whole_by_tree)
                read_whole_by_tree(tree, statement.text, none.prepared, own, alone_read_whole,
                                   executes ? words_alone : words);
            EngineParse& parse_alone = alone->emplace_back();
            parse_alone.parsed = true;
            parse_alone.statements.push_back({statement.text, std::move(own), alone_read_whole});
        }
        MadeByCalls by_calls;
        QueryAnalysis grade = statement_grade(tree, std::move(reading), earlier, &read_whole, &by_calls);
        if (!by_calls.schemas.empty()) shadowing = shadowing_schema_grade(tree, current_user, by_calls.schemas);
        if (shadowing && shadowing->risk_level > grade.risk_level) grade = std::move(*shadowing);
        if (auto hides = hiding.grade(earlier, by_calls.temporary); hides && hides->risk_level > grade.risk_level)
            grade = std::move(*hides);
        hiding.remember(earlier);
        if (whole_by_tree) read_whole_by_tree(tree, statement.text, earlier.prepared, grade, read_whole, words);
        // A later EXECUTE runs what this PREPARE prepares, graded as the statement is in the end.
        if (prepares) earlier.prepared[*prepares] = grade;
        out.statements.push_back({std::move(statement.text), std::move(grade), read_whole});
    };
    const PieceReader read_piece = [&](std::vector<ParsedStatement>& statements) {
        auto read = std::make_unique<PieceRead>();
        read->statements.reserve(statements.size());
        for (auto& statement : statements)
            read->statements.push_back(
                read_statement(statement, current_user, whole_by_tree, alone ? &alone_once : nullptr));
        return std::unique_ptr<PieceReading>(std::move(read));
    };
    const PieceGrader grade_piece = [&](std::vector<ParsedStatement>& statements, PieceReading* reading) {
        auto& read = static_cast<PieceRead&>(*reading);
        for (std::size_t i = 0; i < statements.size(); ++i) grade_one(statements[i], std::move(read.statements[i]));
    };
    // A long text is graded a piece at a time as it is parsed; where it must be parsed whole
    // after all, it is graded again from the start.
    std::optional<std::vector<std::size_t>> statement_ends;
    if (!parsed && parse_postgres_pieces(text, standard_strings, read_piece, grade_piece,
                                         split ? &statement_ends : nullptr)) {
        out.parsed = true;
        if (split && statement_ends) *split = split_postgres_statements_at(text, *statement_ends);
    } else {
        out = {};
        earlier = {};
        if (alone) alone->clear();
        alone_once.clear();
        made_alone.clear();
        PostgresParse parse = parsed ? std::move(*parsed) : parse_postgres(text, standard_strings);
        if (parse.error) {
            out.unparsed_grade = side_effect_call_by_tokens(text);
            if (auto readable = readable_statements_grade(text, standard_strings);
                readable && readable->risk_level != domain::services::QueryRiskLevel::safe &&
                (!out.unparsed_grade || readable->risk_level > out.unparsed_grade->risk_level))
                out.unparsed_grade = std::move(readable);
            if (server_major && *server_major > parser_major_version())
                out.hint = fmt::format(
                    "The server runs PostgreSQL {}, whose syntax is newer than the PostgreSQL {} grammar this grade "
                    "was read with, so it was graded by simpler rules.",
                    *server_major, parser_major_version());
            return out;
        }
        out.parsed = true;
        for (auto& statement : parse.statements) {
            grade_one(statement,
                      read_statement(statement, current_user, whole_by_tree, alone ? &alone_once : nullptr));
            // Read and graded: its part of the parser's output is let go as soon as no other
            // statement holds it.
            statement.json_.reset();
        }
    }
    if (text.find('\\') == std::string_view::npos || out.statements.empty()) return out;
    // The other reading of backslashes: where it finds something graver, the first statement
    // carries it, so the text as a whole never grades milder than either reading.
    PostgresParse other = parse_postgres(text, !standard_strings);
    if (other.error) return out;
    earlier = {};
    for (const auto& statement : other.statements) {
        bool other_read_whole = false;
        const PgJsonTree tree = statement.tree();
        QueryAnalysis grade = statement_grade(tree, read_statement_tree(statement, tree), earlier, &other_read_whole);
        bool same_text = false;
        for (auto& mine : out.statements) {
            if (mine.text != statement.text) continue;
            same_text = true;
            if (grade.risk_level > mine.grade.risk_level) mine.grade = grade;
            mine.read_whole = mine.read_whole && other_read_whole;
            break;
        }
        if (!same_text) {
            // The readings cut the text differently: the words are graded again everywhere.
            for (auto& mine : out.statements) mine.read_whole = false;
            if (grade.risk_level > out.statements.front().grade.risk_level)
                out.statements.front().grade = std::move(grade);
        }
    }
    return out;
}

}  // namespace

EngineParse parse_postgres_statements(std::string_view text, bool standard_strings, std::optional<int> server_major,
                                      std::string_view current_user, const RelationLookup& relations) {
    return parse_text(text, std::nullopt, standard_strings, server_major, current_user, relations, nullptr);
}

EngineParse grade_postgres_parse(std::string_view text, PostgresParse parse, bool standard_strings,
                                 std::optional<int> server_major, std::string_view current_user,
                                 const RelationLookup& relations) {
    return parse_text(text, std::move(parse), standard_strings, server_major, current_user, relations, nullptr);
}

domain::services::ScriptParse parse_postgres_script(std::string_view text, bool standard_strings,
                                                    std::optional<int> server_major, std::string_view current_user,
                                                    const RelationLookup& relations) {
    domain::services::ScriptParse out;
    out.whole = parse_text(text, std::nullopt, standard_strings, server_major, current_user, relations, &out.alone,
                           &out.split);
    if (!out.whole.parsed) out.alone.clear();
    return out;
}

}  // namespace zentrova::infrastructure::database
