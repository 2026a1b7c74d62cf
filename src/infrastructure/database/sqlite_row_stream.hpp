// The rows of one prepared SQLite statement, stepped one at a time while a cancellation token
// is watched, for the stream pump (row_stream_pump.hpp). Only the rows the pump has asked for
// are read: a slow page holds the statement where it is, not the whole result in memory.
#pragma once

#include "infrastructure/database/row_stream_pump.hpp"
#include "base/runtime.hpp"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <vector>

namespace zentrova::infrastructure::database {

class SqliteRowStream : public StreamRowSource {
public:
    // The statement must not have been stepped yet; `db` is its connection, borrowed for the
    // stream's life.
    SqliteRowStream(sqlite3* db, sqlite3_stmt* statement, const base::CancellationToken& token);
    ~SqliteRowStream() override;
    SqliteRowStream(const SqliteRowStream&) = delete;
    SqliteRowStream& operator=(const SqliteRowStream&) = delete;

    const std::vector<domain::entities::Column>& columns() const override { return columns_; }
    Event next() override;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
    std::vector<domain::entities::Column> columns_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace zentrova::infrastructure::database
