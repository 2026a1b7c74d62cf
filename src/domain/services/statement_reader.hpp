// How a database engine reads a SQL text: where its statements end, and whether the engine
// itself says a statement can change data.
//
// The safety gate grades the statements an engine will actually run. Quoting, comments and
// parameters differ between engines (SQLite has no dollar quotes; PostgreSQL nests block
// comments and reads backslashes only inside E'...'), so a single set of splitting rules
// would let one engine run a statement the gate never saw. Each driver reads texts by its
// own engine's rules; the default below is the page's shared rules.
#pragma once

#include "domain/services/query_validator.hpp"
#include "domain/services/sql_token.hpp"

#include <optional>

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::services {

// An engine's own parse of a whole text: the statements its parser ends where the server
// will, and for each the grade of what the parse tree shows in it (statements nested in it,
// functions it calls). `parsed` false: the engine has no parser, or it could not read the
// text (a typo, or syntax newer than the parser knows), and the token rules grade alone;
// `hint`, when set, is then added to a grade that asks, to say why the reading may be rough.
struct EngineParse {
    struct Statement {
        std::string text;
        QueryAnalysis grade;
        // The engine read every part of the statement: its grade stands alone, as the rules'
        // reading of its words knows nothing more.
        bool read_whole = false;
    };
    bool parsed = false;
    std::vector<Statement> statements;
    std::optional<std::string> hint;
    // Not parsed: what the engine still finds in the text without its parser (a call of a
    // function with an effect), which the rules' grade of the text never falls below.
    std::optional<QueryAnalysis> unparsed_grade;
};

// The engine's parse of a whole text and, where one reading of it tells, of each of its
// statements as a text of its own: `alone` holds, once for each distinct text among
// `whole.statements` (a script may repeat a statement many times), what parse_statements of
// that text answers, its one statement's text being the key. Empty where the engine cannot
// tell that from the one reading (its statements are then parsed again, each on its own).
struct ScriptParse {
    EngineParse whole;
    std::vector<EngineParse> alone;
    // What split_statements of the text answers, where the reading found its statements' ends
    // on its way (StatementReader::script_parse_splits).
    std::optional<std::vector<std::string>> split;
};

class StatementReader {
public:
    virtual ~StatementReader() = default;

    // The statements the engine runs for `text`, in order, each trimmed; empty ones left out.
    virtual std::vector<std::string> split_statements(std::string_view text) const;

    // The engine's tokens of `statement`, which the rules grade. More than one reading when
    // the engine is not known: the rules keep the gravest grade of them.
    virtual std::vector<std::vector<SqlToken>> grading_readings(std::string_view statement) const;

    // True when the engine itself reports that `statement` (one of split_statements) can
    // change data. False when it reports a read or cannot tell.
    virtual bool engine_reports_write(std::string_view statement) const;

    // The engine's own grade of `statement` (one of split_statements), from what its compiler
    // reports the statement would do; none when it has no such reading or cannot read this
    // statement. The gate keeps the graver of this and the rules' grade.
    virtual std::optional<QueryAnalysis> engine_grade(std::string_view statement) const;

    // The engine's parse of the whole text; not parsed by default.
    virtual EngineParse parse_statements(std::string_view text) const;

    // Whether `statement` (one of its statements) only reads, as the engine's parser sees it:
    // a query without INTO or a row lock, SHOW, an EXPLAIN that runs nothing else. None when
    // the engine has no parser or cannot read the statement; its words then say it.
    virtual std::optional<bool> engine_says_reads(std::string_view statement) const;

    // The parse of the whole text and of each statement alone, as one reading gives them; by
    // default the whole text's parse alone.
    virtual ScriptParse parse_script(std::string_view text) const;

    // Whether parse_script of `text` may answer its split too (ScriptParse::split), so that
    // no other reading of the text is to split it beside the parse; false by default.
    virtual bool script_parse_splits(std::string_view text) const;
};

// The shared rules (split_sql_statements) with no engine check, graded by the tokens of
// both PostgreSQL and SQLite.
const StatementReader& shared_statement_rules();

}  // namespace zentrova::domain::services
