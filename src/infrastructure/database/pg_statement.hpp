// Running a user's statement text on one session: the unnamed prepared statement of the
// extended protocol, without parameters, so that a text holding several statements is
// refused by the server.
//
// A statement is parsed and described first (one round trip) so that its columns' type
// names are known and the transfer format can be chosen: binary when every column is a
// type read natively, text otherwise (pg_types.hpp). Then it is bound and executed.
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/pg_cell_decoder.hpp"
#include "infrastructure/database/pg_connection.hpp"

#include <libpq-fe.h>

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database {

// The type names of one database's columns: built-ins from the fixed table, the others read
// once from pg_type and kept for the life of the driver (a type's oid never changes).
class PgTypeNames {
public:
    // The names of `oids`, in order. Asks the server on `conn` for names not known yet
    // (simple protocol); returns true when it did, as that replaces the unnamed statement.
    bool resolve(PgConnection& conn, const std::vector<Oid>& oids, std::vector<std::string>& names);

private:
    std::shared_mutex mutex_;
    std::unordered_map<Oid, std::string> names_;
};

struct PgStatementShape {
    std::vector<domain::entities::Column> columns;
    std::vector<PgCellDecoder> decoders;
    PgFormat format = PgFormat::Binary;
    // False when naming the types replaced the unnamed statement: sending parses again.
    bool prepared = true;
};

// A statement a session keeps prepared under its name, with the shape it was described with:
// the server refuses to run it with another (its result changed, or it is gone), so the shape
// stays true for as long as it runs.
struct PgPreparedStatement {
    std::string name;
    PgStatementShape shape;
};

// Parses and describes `sql` as the statement `name` (the unnamed one by default). Throws
// PgError (the server refuses the text, or the session broke).
PgStatementShape describe_statement(PgConnection& conn, const std::string& sql, PgTypeNames& names,
                                    const std::string& name = {});

// Starts the described statement; with `single_row` each row arrives as a result of its own.
void send_statement(PgConnection& conn, const std::string& sql, const PgStatementShape& shape, bool single_row,
                    const std::string& name = {});

// The failure of a kept statement that did not run: the server no longer has it, or its
// result would differ from its description. It is prepared again.
bool kept_statement_is_stale(const PgError& error);

// Collects every result of the statement in flight and returns the last; throws the first
// error once the session is idle again. COPY to or from the client is refused.
PgResultHandle finish_statement(PgConnection& conn);

domain::entities::Row convert_row(const PGresult* result, int row, const PgStatementShape& shape);

// rows_to_query_result: no rows give no columns; otherwise the shape's columns, one row per
// result row, affectedRows = the number of rows.
domain::entities::QueryResult rows_to_query_result(const PGresult* result, const PgStatementShape& shape,
                                                   std::uint64_t execution_ms, const std::string& sql);
// The same for rows already converted (read one at a time).
domain::entities::QueryResult rows_to_query_result(std::vector<domain::entities::Row> rows,
                                                   const PgStatementShape& shape, std::uint64_t execution_ms,
                                                   const std::string& sql);

}  // namespace zentrova::infrastructure::database
