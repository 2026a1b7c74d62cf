#include "infrastructure/database/sqlite_row_stream.hpp"

#include "infrastructure/database/sqlite_execution.hpp"
#include "infrastructure/database/sqlite_handle.hpp"

#include <exception>

namespace zentrova::infrastructure::database {

namespace {

// Virtual machine steps between looks at the token while one step runs: a statement that
// works long before its next row (a sort, an aggregate over a large table) stops too.
constexpr int kProgressSteps = 1000;

int stop_when_cancelled(void* cancelled) {
    return static_cast<std::atomic<bool>*>(cancelled)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

SqliteRowStream::SqliteRowStream(sqlite3* db, sqlite3_stmt* statement, const base::CancellationToken& token)
    : db_(db),
      statement_(statement),
      // Type names are fixed from the declared types before the first row is read.
      columns_(sqlite_statement_columns(statement)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    std::weak_ptr<std::atomic<bool>> weak = cancelled_;
    token.on_cancel([weak] {
        if (auto cancelled = weak.lock()) cancelled->store(true, std::memory_order_relaxed);
    });
    sqlite3_progress_handler(db_, kProgressSteps, &stop_when_cancelled, cancelled_.get());
}

SqliteRowStream::~SqliteRowStream() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

StreamRowSource::Event SqliteRowStream::next() {
    using Kind = Event::Kind;
    if (cancelled_->load(std::memory_order_relaxed)) return Event{Kind::Cancelled, {}, nullptr};
    try {
        if (!step_statement(db_, statement_)) return Event{Kind::End, {}, nullptr};
    } catch (...) {
        // Interrupted by the progress handler: that is the cancel, not a failure.
        if (cancelled_->load(std::memory_order_relaxed)) return Event{Kind::Cancelled, {}, nullptr};
        return Event{Kind::Failed, {}, std::current_exception()};
    }
    return Event{Kind::Row, sqlite_current_row(statement_, columns_), nullptr};
}

}  // namespace zentrova::infrastructure::database
