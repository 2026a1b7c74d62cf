/*
 * Runs a statement text over libpq in steps. describe_statement learns the result's columns and
 * settles one transfer format, send_statement starts the execution, and finish_statement collects
 * the results, which convert_row and rows_to_query_result turn into cells. The shape made in the
 * first step has to accompany the same text through the later ones, since it holds the decoders,
 * the format and whether the text must be parsed again. PgTypeNames keeps type names between
 * statements behind a mutex, so sessions on different threads can share it.
 */
#include "infrastructure/database/pg_statement.hpp"

#include "infrastructure/database/pg_types.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <utility>

namespace zentrova::infrastructure::database {

using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::Row;

// Works in two passes: built-in and remembered names are filled in under a shared lock, then one
// query fetches the rest and the gaps are filled from the map. An empty string in names marks a
// gap between the passes.
bool PgTypeNames::resolve(PgConnection& conn, const std::vector<Oid>& oids, std::vector<std::string>& names) {
    names.assign(oids.size(), {});
    std::vector<Oid> missing;
    {
        // The lock ends with this block, before the query, so a slow server does not hold up other
        // sessions. Two sessions may then ask for the same oid, which only stores the same entry
        // twice.
        std::shared_lock lock(mutex_);
        for (std::size_t i = 0; i < oids.size(); ++i) {
            if (auto builtin = builtin_type_name(oids[i])) {
                names[i] = std::string(*builtin);
            } else if (auto it = names_.find(oids[i]); it != names_.end()) {
                names[i] = it->second;
            } else {
                missing.push_back(oids[i]);
            }
        }
    }
    if (missing.empty()) return false;

    std::string list;
    // Builds for example "16400,16401"; an oid that two columns share appears twice, which IN
    // tolerates.
    for (Oid oid : missing) list += fmt::format("{}{}", list.empty() ? "" : ",", oid);
    // Oids are numbers written here, so the text needs no quoting.
    PgResultHandle result =
        conn.exec_simple(fmt::format("SELECT oid::int8, typname::text FROM pg_catalog.pg_type WHERE oid IN ({})", list));
    {
        std::unique_lock lock(mutex_);
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            std::int64_t oid = 0;
            const char* text = PQgetvalue(result.get(), r, 0);
            std::from_chars(text, text + PQgetlength(result.get(), r, 0), oid);
            names_[static_cast<Oid>(oid)] = PQgetvalue(result.get(), r, 1);
        }
        // An oid for which pg_type gave no row is named by its number, such as "16400". That name
        // is not stored in the map, so the next call asks the server again.
        for (std::size_t i = 0; i < oids.size(); ++i) {
            if (!names[i].empty()) continue;
            auto it = names_.find(oids[i]);
            names[i] = it != names_.end() ? it->second : std::to_string(oids[i]);
        }
    }
    return true;
}

PgStatementShape describe_statement(PgConnection& conn, const std::string& sql, PgTypeNames& names,
                                    const std::string& name) {
    PGconn* c = conn.raw();
    // Parse and Describe travel together, answered in one round trip.
    if (!PQenterPipelineMode(c)) conn.throw_error(nullptr);
    if (!PQsendPrepare(c, name.c_str(), sql.c_str(), 0, nullptr) || !PQsendDescribePrepared(c, name.c_str()) ||
        !PQpipelineSync(c)) {
        // The error is copied before leaving pipeline mode, which may itself change the
        // connection's message.
        PgError error = conn.error_of(nullptr);
        PQexitPipelineMode(c);
        throw error;
    }
    PgResultHandle failure;
    PgResultHandle description;
    int answered = 0;
    // In pipeline mode a null ends the results of one command, not of the whole exchange. A good
    // run reads Parse, null, Describe, null, sync, so two nulls; the limit of 8 keeps the loop
    // from spinning if the sync does not come.
    for (int nulls = 0; nulls < 8;) {
        PgResultHandle result(PQgetResult(c));
        if (!result) {
            if (conn.is_bad()) break;
            ++nulls;
            continue;
        }
        auto status = PQresultStatus(result.get());
        if (status == PGRES_PIPELINE_SYNC) break;
        // After a refused Parse the Describe comes back as aborted; the refusal already held in
        // failure is the one to report.
        if (status == PGRES_PIPELINE_ABORTED) continue;
        if (!pg_result_ok(result.get())) {
            if (!failure) failure = std::move(result);
        } else if (++answered == 2) {
            description = std::move(result);
        }
    }
    // Has to come before names.resolve, whose simple-protocol query libpq does not allow in
    // pipeline mode.
    PQexitPipelineMode(c);
    if (failure) conn.throw_error(failure.get());
    if (!description) conn.throw_error(nullptr);

    const int count = PQnfields(description.get());
    std::vector<Oid> oids(static_cast<std::size_t>(count));
    // One format serves the whole result: a single column that is not read natively turns all of
    // them to text. A statement without columns stays binary.
    bool binary = true;
    for (int i = 0; i < count; ++i) {
        oids[static_cast<std::size_t>(i)] = PQftype(description.get(), i);
        binary = binary && reads_binary(oids[static_cast<std::size_t>(i)]);
    }
    std::vector<std::string> type_names;
    PgStatementShape shape;
    // Naming types replaces only the unnamed statement.
    shape.prepared = !names.resolve(conn, oids, type_names) || !name.empty();
    shape.format = binary ? PgFormat::Binary : PgFormat::Text;
    shape.columns.reserve(static_cast<std::size_t>(count));
    shape.decoders.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto& type_name = type_names[static_cast<std::size_t>(i)];
        // A column that reads a table's column as it stands carries that table and column.
        std::optional<domain::entities::ColumnOrigin> origin;
        // An expression has no table oid, and system columns such as ctid have negative numbers,
        // so both stay without an origin.
        if (Oid table = PQftable(description.get(), i); table != InvalidOid && PQftablecol(description.get(), i) > 0)
            origin = domain::entities::ColumnOrigin{std::to_string(table), PQftablecol(description.get(), i)};
        shape.columns.push_back(Column{PQfname(description.get(), i), type_name, true, false, std::move(origin)});
        // A type of the catalog may be named like a built-in one ("INT4" in quotes): only a
        // built-in oid is read as its name says, any other type keeps the server's text.
        bool builtin = builtin_type_name(oids[static_cast<std::size_t>(i)]).has_value();
        shape.decoders.emplace_back(builtin ? std::string_view(type_name) : std::string_view(), shape.format);
    }
    return shape;
}

void send_statement(PgConnection& conn, const std::string& sql, const PgStatementShape& shape, bool single_row,
                    const std::string& name) {
    PGconn* c = conn.raw();
    int format = static_cast<int>(shape.format);
    int ok = shape.prepared ? PQsendQueryPrepared(c, name.c_str(), 0, nullptr, nullptr, nullptr, format)
                            : PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format);
    if (!ok) conn.throw_error(nullptr);
    // libpq accepts this only right after the send, before the first PQgetResult.
    if (single_row) PQsetSingleRowMode(c);
}

bool kept_statement_is_stale(const PgError& error) {
    if (error.kind() != PgError::Kind::Server) return false;
    // invalid_sql_statement_name; feature_not_supported for a changed result.
    return error.sqlstate() == "26000" ||
           (error.sqlstate() == "0A000" && std::string_view(error.what()).find("cached plan") != std::string_view::npos);
}

PgResultHandle finish_statement(PgConnection& conn) {
    PGconn* c = conn.raw();
    PgResultHandle last;
    PgResultHandle failure;
    bool copy_refused = false;
    // Reads on after a failure until PQgetResult gives null, as libpq takes no new command before
    // that.
    while (PgResultHandle result{PQgetResult(c)}) {
        switch (PQresultStatus(result.get())) {
        case PGRES_COPY_OUT: {
            // The copied rows are read and dropped, because the COPY's final result arrives only
            // after them.
            char* buffer = nullptr;
            while (PQgetCopyData(c, &buffer, 0) > 0) PQfreemem(buffer);
            copy_refused = true;
            continue;
        }
        case PGRES_COPY_IN:
            // Ending with a message makes the server fail the COPY, so its error arrives as a
            // later result and is thrown as failure. A COPY to the client can end well, which is
            // why copy_refused is checked separately.
            PQputCopyEnd(c, "COPY from the client is not supported");
            copy_refused = true;
            continue;
        case PGRES_COPY_BOTH:
            conn.throw_error(nullptr);
        default:
            break;
        }
        if (!pg_result_ok(result.get())) {
            if (!failure) failure = std::move(result);
        } else {
            last = std::move(result);
        }
    }
    if (failure) conn.throw_error(failure.get());
    if (copy_refused) throw PgError(PgError::Kind::Server, "COPY to or from the client is not supported");
    if (!last) conn.throw_error(nullptr);
    return last;
}

// The cell count comes from the shape, so the result must be of the statement that shape
// describes.
Row convert_row(const PGresult* result, int row, const PgStatementShape& shape) {
    const int count = static_cast<int>(shape.decoders.size());
    Row cells;
    cells.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // PQgetvalue gives an empty string for NULL, so without this test NULL and '' would look
        // alike.
        if (PQgetisnull(result, row, i)) {
            cells.emplace_back();
        } else {
            cells.push_back(shape.decoders[static_cast<std::size_t>(i)].decode(
                PQgetvalue(result, row, i), static_cast<std::size_t>(PQgetlength(result, row, i))));
        }
    }
    return cells;
}

QueryResult rows_to_query_result(const PGresult* result, const PgStatementShape& shape, std::uint64_t execution_ms,
                                 const std::string& sql) {
    const int count = result ? PQntuples(result) : 0;
    std::vector<domain::entities::Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) rows.push_back(convert_row(result, r, shape));
    return rows_to_query_result(std::move(rows), shape, execution_ms, sql);
}

QueryResult rows_to_query_result(std::vector<domain::entities::Row> rows, const PgStatementShape& shape,
                                 std::uint64_t execution_ms, const std::string& sql) {
    QueryResult out;
    out.execution_time_ms = execution_ms;
    out.query = sql;
    if (rows.empty()) return out;
    out.columns = shape.columns;
    // Counted before the rows are moved out on the next line.
    out.affected_rows = rows.size();
    out.rows = std::move(rows);
    return out;
}

}  // namespace zentrova::infrastructure::database
