// PostgreSQL's own parser (libpg_query, the server's grammar as a library): a text is read
// exactly as the server will read it, its statement boundaries, quoting, comments, U&
// names and all, instead of by rules written to imitate it.
#pragma once

#include "infrastructure/database/pg_json_tree.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

// A statement's parse tree as read by the gate (pg_json_tree.hpp). Its objects keep their
// fields sorted by name rather than in the parser's order: what the gate finds in a node does
// not depend on the order of its fields.
using ParseTree = PgJson;

// The major version whose grammar the parser knows; a newer server may accept syntax it
// cannot read.
int parser_major_version();

struct ParsedStatement {
    std::string text;  // as the server reads it, trimmed
    // The same bytes in the text given to the parse, which must outlive any use of it.
    std::string_view source;

    // The statement's node as the library writes it, such as {"SelectStmt": {...}}.
    std::string_view tree_json() const { return {json_.get() + begin_, length_}; }
    // The node read into a tree, whose root is null when it cannot be read. Each call reads it
    // again (a huge statement's tree is large): read it once and pass it on. The first call
    // hands over the tree read ahead where the parse did so (read_ahead).
    PgJsonTree tree() const;
    // Reads the tree now, for the first call of tree() to hand over.
    void read_ahead();

    // The library's whole output, which the node is a part of.
    std::shared_ptr<const char> json_;
    std::size_t begin_ = 0;
    std::size_t length_ = 0;
    // Where the part of the text the node was parsed from begins: its locations count from there.
    std::size_t offset = 0;
    // Shared by copies, handed over only by the one that holds it alone.
    mutable std::shared_ptr<PgJsonTree> read_ahead_;
};

struct PostgresParse {
    std::vector<ParsedStatement> statements;  // empty statements left out
    std::optional<std::string> error;         // the parser's message when it could not read the text
};

// `standard_conforming_strings`: the session's setting; off, a backslash in '...' escapes.
// Like the server, the parser reads the text up to its first NUL byte.
// A text of more than 64 KB is parsed in pieces of about 16 KB, each ending at a ";",
// whose statements are those of the whole text's parse (their trees' locations count from
// their ParsedStatement::offset).
PostgresParse parse_postgres(std::string_view text, bool standard_conforming_strings);

// What a reader of a piece's statements (PieceReader) found in them, handed with them to
// their grader: a grader's own kind of reading, made and taken by the same caller.
struct PieceReading {
    virtual ~PieceReading() = default;
};
// Reads a piece's statements on the thread that parsed them, any of several threads.
using PieceReader = std::function<std::unique_ptr<PieceReading>(std::vector<ParsedStatement>&)>;
// Takes a piece's statements and their reading (none where the reader made none), on the
// calling thread, in the order of the text. What it leaves of them is let go on a thread that
// parses, where it is not in the grading's way.
using PieceGrader = std::function<void(std::vector<ParsedStatement>&, PieceReading*)>;

// The statements of a text of more than 64 KB handed to `each` a piece at a time, in order,
// on the calling thread, so that only a few pieces' output is held at once; false, after any
// number of pieces, when the text is to be parsed whole instead (parse_postgres), as is one
// of 64 KB or less. Where the process may run on more than one processor, the pieces are
// parsed, and read by `read`, on a few kept threads (pg_parsing_threads.hpp) and on the
// calling thread side by side while `each` grades the one before. `statement_ends`, when
// given, takes on success where split_postgres_statements ends the text's statements (their
// ";"s, postgres_statement_ends of the text), where the pieces were cut by the same reading.
bool parse_postgres_pieces(std::string_view text, bool standard_conforming_strings, const PieceReader& read,
                           const PieceGrader& each,
                           std::optional<std::vector<std::size_t>>* statement_ends = nullptr);

// Whether parse_postgres_pieces cuts `text`'s pieces by the statement splitter's reading
// (a text of more than 64 KB without a backslash), and so finds its statements' ends.
bool pieces_cut_by_splitter(std::string_view text);

// What the library has been given to read since the process started, on every thread: the
// bytes parsed (pg_query_parse), scanned for statement ends alone, and the JSON it wrote. Lets
// a test pin how often the gate reads a text, which no timing can show on a busy machine.
struct ParserReadings {
    std::uint64_t parsed_bytes = 0;
    std::uint64_t scanned_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::uint64_t plpgsql_parsed_bytes = 0;  // CREATE FUNCTION texts read by PL/pgSQL's parser
};
ParserReadings parser_readings();

// PL/pgSQL's own parser over a CREATE FUNCTION statement in that language: the body's
// statements and expressions as JSON ([{"PLpgSQL_function": {...}}]), each SQL text in a
// {"PLpgSQL_expr": {"query": ...}}; none when it cannot read the body. A text read lately is
// answered as it was then, without reading it again.
std::optional<std::string> parse_plpgsql_function(std::string_view create_function);

}  // namespace zentrova::infrastructure::database
