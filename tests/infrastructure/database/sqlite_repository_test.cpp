// The SQLite driver against real files: connecting and its pool, statements and their result
// shapes, transactions, streaming, table pages and the informational operations.
#include "infrastructure/database/sqlite_catalog_rows.hpp"
#include "infrastructure/database/sqlite_repository.hpp"
#include "base/logging.hpp"
#include "sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zentrova::infrastructure::database {
namespace {

using domain::entities::Json;
using domain::entities::QueryResult;
using domain::entities::StreamChunk;
using domain::repositories::StreamFirstResult;
using tests::build_sqlite_file;
using tests::row_json;
using tests::SqliteFile;
using tests::sqlite_url;
using tests::TempDir;
using namespace std::chrono_literals;

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

std::int64_t count_rows(SqliteRepository& repo, const std::string& table) {
    return Json(repo.execute_query("SELECT COUNT(*) AS n FROM " + table).rows.at(0).at(0)).get<std::int64_t>();
}

// --- connecting and the pool ------------------------------------------------------------

TEST(SqliteConnect, MissingFileIsNotCreated) {
    TempDir dir;
    auto path = dir.file("absent.db");
    EXPECT_EQ(error_of([&] { SqliteRepository::create(sqlite_url(path)); }), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// "SELECT 1" never reads the file, so a connect that only ran it would call any file a
// database and fail later, on the first look at its tables.
TEST(SqliteConnect, FileThatIsNoDatabaseIsRefusedAtConnect) {
    TempDir dir;
    auto picture = dir.file("holiday.png");
    {
        std::ofstream out(picture, std::ios::binary);
        for (int i = 0; i < 200; ++i) out << "\x89PNG\r\n\x1a\n not a database page ";
    }
    std::filesystem::create_directory(dir.file("folder.db"));
    struct Case {
        std::filesystem::path path;
        const char* error;
    };
    const Case cases[] = {
        {picture, "file is not a database"},
        {dir.file("folder.db"), "unable to open database file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { SqliteRepository::create(sqlite_url(c.path)); }), c.error) << c.path;
    }
    EXPECT_EQ(std::filesystem::file_size(picture), 200u * 29u) << "the refused file was written to";
}

// Odd but legal file names, and an empty file, which SQLite reads as an empty database.
TEST(SqliteConnect, OddFileNamesAndAnEmptyFileOpen) {
    TempDir dir;
    for (const char* name : {"my shop's \"data\".db", "-leading-dash.db", "d\xC3\xA9j\xC3\xA0 vu \xE2\x9C\x93.sqlite",
                             "empty.db"}) {
        auto path = dir.file(name);
        if (std::string_view(name) == "empty.db") std::ofstream(path).close();
        else build_sqlite_file(path, "CREATE TABLE t (a); INSERT INTO t VALUES (1);");
        std::shared_ptr<SqliteRepository> repo;
        ASSERT_NO_THROW(repo = SqliteRepository::create(sqlite_url(path))) << name;
        EXPECT_TRUE(repo->test_connection()) << name;
        EXPECT_EQ(repo->current_database(), name);
        EXPECT_EQ(repo->get_objects(std::nullopt).size(), std::string_view(name) == "empty.db" ? 0u : 1u) << name;
    }
}

TEST(SqliteConnect, EveryPooledConnectionGetsForeignKeysAndWal) {
    SqliteFile file("CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (p INTEGER REFERENCES parent(id));");
    // Hold all five connections at once so that each one is a separately opened connection.
    std::vector<SqliteLease> leases;
    for (int i = 0; i < 5; ++i) leases.push_back(file.repo->pool()->acquire());
    EXPECT_EQ(file.repo->pool()->open_connections(), 5u);
    for (auto& lease : leases) {
        auto fk = query_catalog(lease.get(), "PRAGMA foreign_keys");
        EXPECT_EQ(fk.at(0).integer("foreign_keys"), 1);
        auto mode = query_catalog(lease.get(), "PRAGMA journal_mode");
        EXPECT_EQ(mode.at(0).text("journal_mode"), "wal");
        EXPECT_THROW(execute_script(lease.get(), "INSERT INTO child VALUES (99)"), SqliteError);
    }
}

TEST(SqliteConnect, RefusedWalIsOneWarningAndTheConnectGoesOn) {
    base::log::configure("info", "never");
    TempDir dir;
    auto path = dir.file("locked.db");
    build_sqlite_file(path, "CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    // Another connection holding the write lock keeps the journal mode from changing.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    SqliteDatabaseHandle holder(raw);
    execute_script(holder.get(), "BEGIN EXCLUSIVE");

    SqlitePoolSettings settings;
    settings.busy_timeout = 0ms;
    testing::internal::CaptureStderr();
    std::shared_ptr<SqliteRepository> repo;
    std::vector<SqliteLease> leases;
    ASSERT_NO_THROW({
        repo = SqliteRepository::create(sqlite_url(path), settings);
        for (int i = 0; i < 3; ++i) leases.push_back(repo->pool()->acquire());
    });
    std::string log = testing::internal::GetCapturedStderr();
    std::string line = "WARN  zentrova_lib::infrastructure::database::sqlite_repository] Could not enable WAL journal "
                       "mode (database is locked), continuing with default";
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "warned more than once:\n" << log;

    execute_script(holder.get(), "COMMIT");
    leases.clear();
    EXPECT_EQ(count_rows(*repo, "t"), 1);
}

TEST(SqliteConnect, SixthBorrowerWaitsThenTimesOut) {
    TempDir dir;
    auto path = dir.file("busy.db");
    build_sqlite_file(path, "CREATE TABLE t (a);");
    SqlitePoolSettings settings;
    settings.acquire_timeout = 200ms;
    auto repo = SqliteRepository::create(sqlite_url(path), settings);
    std::vector<SqliteLease> leases;
    for (int i = 0; i < 5; ++i) leases.push_back(repo->pool()->acquire());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { repo->execute_query("SELECT 1"); }), "pool timed out while waiting for an open connection");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    // A connection given back goes to the waiter.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        leases.pop_back();
    });
    EXPECT_EQ(Json(repo->execute_query("SELECT 7").rows.at(0).at(0)), 7);
    releaser.join();
}

// The library reads a name beginning "file:" as a URI, in which an in-memory database has
// more spellings than ":memory:"; each connection opened on one of them had a database of its
// own, so a table made in the editor was missing, or there, by the connection a call borrowed.
TEST(SqliteConnect, InMemoryDatabaseIsOneDatabaseForTheDriversLife) {
    for (const char* url : {"sqlite://:memory:", "sqlite://", "sqlite://file::memory:", "sqlite://file:scratch?mode=memory"}) {
        auto repo = SqliteRepository::create(url);
        repo->execute_query("CREATE TABLE notes (body TEXT)");
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int i = 0; i < 4; ++i)
            writers.emplace_back([&, i] {
                try {
                    repo->execute_query("INSERT INTO notes VALUES ('n" + std::to_string(i) + "')");
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        for (auto& w : writers) w.join();
        EXPECT_EQ(failures, 0) << url;
        EXPECT_EQ(count_rows(*repo, "notes"), 4) << url;
        EXPECT_EQ(repo->current_database(), ":memory:") << url;
        EXPECT_EQ(repo->get_objects(std::nullopt).size(), 1u) << url;
        EXPECT_EQ(repo->pool()->open_connections(), 1u) << url;
    }
}

// A file replaced while the driver has it open (a backup moved into its place) is still the old
// file to the connections opened before: pages showed the old rows and edits were written to
// the old file, gone with it, while reported done. A file deleted meanwhile took the writes too.
TEST(SqliteConnect, AFileReplacedOrDeletedWhileOpenIsNotReadThroughOldConnections) {
    TempDir dir;
    auto path = dir.file("live.db");
    build_sqlite_file(path, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('old');");
    auto repo = SqliteRepository::create(sqlite_url(path));
    auto value = [&] { return Json(repo->execute_query("SELECT group_concat(v) AS v FROM t").rows.at(0).at(0)); };
    EXPECT_EQ(value(), "old");

    auto restored = dir.file("restored.db");
    build_sqlite_file(restored, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('restored');");
    std::filesystem::rename(restored, path);
    EXPECT_EQ(value(), "restored");
    EXPECT_EQ(repo->execute_query("INSERT INTO t VALUES ('edit')").affected_rows, 1u);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        SqliteDatabaseHandle reader(raw);
        auto rows = query_catalog(reader.get(), "SELECT group_concat(v) AS v FROM t");
        EXPECT_EQ(rows.at(0).text("v"), "restored,edit") << "the edit did not reach the file at the path";
    }

    std::filesystem::remove(path);
    EXPECT_EQ(error_of([&] { repo->execute_query("INSERT INTO t VALUES ('lost')"); }), "unable to open database file");
}

// --- statements -------------------------------------------------------------------------

// fts3_tokenizer() with a second argument installs a tokenizer from the raw pointer the text
// gives, and the next full-text table that uses it calls through that pointer: a crafted value
// crashed the whole program. The two-argument form is refused on every connection; the
// tokenizers themselves still work.
TEST(SqliteStatements, ATokenizerFromARawPointerIsRefused) {
    SqliteFile file("CREATE TABLE t (a)");
    const std::string poisoned =
        "SELECT fts3_tokenizer('simple', x'4141414141414141');"
        "CREATE VIRTUAL TABLE z USING fts3(c, tokenize=simple); INSERT INTO z VALUES ('a b')";
    EXPECT_NE(error_of([&] { file.repo->execute_query(poisoned); }).find("fts3tokenize disabled"), std::string::npos);
    file.repo->execute_query("CREATE VIRTUAL TABLE z USING fts3(c, tokenize=simple); INSERT INTO z VALUES ('a b')");
    EXPECT_EQ(count_rows(*file.repo, "z WHERE z MATCH 'b'"), 1);
    EXPECT_EQ(file.repo->execute_query("SELECT length(fts3_tokenizer('simple')) AS n").rows.size(), 1u);
}

// The tables a virtual table keeps its data in (an FTS5 table's _content and _data, an R*Tree's
// _node) are listed as tables with keys, so the grid edits them like any other; a change written
// there straight left the full-text index answering for text no longer there, and the file
// malformed once that row was deleted. Only the virtual table itself changes them.
TEST(SqliteStatements, TheTablesBehindAVirtualTableAreNotWrittenDirectly) {
    SqliteFile file("CREATE VIRTUAL TABLE notes USING fts5(body); INSERT INTO notes VALUES ('apple pie');"
                    "CREATE VIRTUAL TABLE boxes USING rtree(id, minx, maxx); INSERT INTO boxes VALUES (1, 0, 10);");
    auto& repo = *file.repo;
    auto edit = repo.execute_transaction({"UPDATE \"main\".\"notes_content\" SET \"c0\" = 'banana' WHERE \"id\" = 1"});
    EXPECT_FALSE(edit.success);
    EXPECT_EQ(edit.error, "table notes_content may not be modified");
    for (const char* statement : {"DELETE FROM boxes_node", "UPDATE notes_data SET block = x'00' WHERE id = 1"})
        EXPECT_EQ(error_of([&] { repo.execute_query(statement); }).find("may not be modified") != std::string::npos, true)
            << statement;
    EXPECT_EQ(count_rows(repo, "notes WHERE notes MATCH 'apple'"), 1);

    // Through the virtual tables the data changes as ever, and the index agrees with it.
    repo.execute_query("UPDATE notes SET body = 'banana' WHERE rowid = 1");
    EXPECT_EQ(count_rows(repo, "notes WHERE notes MATCH 'apple'"), 0);
    EXPECT_EQ(count_rows(repo, "notes WHERE notes MATCH 'banana'"), 1);
    EXPECT_NO_THROW(repo.execute_query("INSERT INTO notes(notes) VALUES ('integrity-check')"));
    EXPECT_EQ(repo.execute_query("DELETE FROM boxes WHERE id = 1").affected_rows, 1u);
}

TEST(SqliteStatements, ResultShapes) {
    SqliteFile file(
        "CREATE TABLE a (id INTEGER PRIMARY KEY, name TEXT NOT NULL); CREATE TABLE b (id INTEGER);"
        "INSERT INTO a VALUES (1, 'x'); INSERT INTO b VALUES (2);");
    auto& repo = *file.repo;

    QueryResult none = repo.execute_query("SELECT * FROM a WHERE id = 99");
    EXPECT_TRUE(none.columns.empty());
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.affected_rows, 0u);

    QueryResult read = repo.execute_query("SELECT id, name FROM a");
    Json columns = read.columns;
    EXPECT_EQ(columns, Json::parse(R"([
        {"name":"id","dataType":"INTEGER","isNullable":true,"isPrimaryKey":false,"origin":{"table":"main.a","column":1}},
        {"name":"name","dataType":"TEXT","isNullable":true,"isPrimaryKey":false,"origin":{"table":"main.a","column":2}}])"));
    EXPECT_EQ(read.query, "SELECT id, name FROM a");
    EXPECT_EQ(read.affected_rows, 1u);

    QueryResult same_names = repo.execute_query("SELECT a.id, b.id FROM a, b");
    ASSERT_EQ(same_names.columns.size(), 2u);
    EXPECT_EQ(row_json(same_names), Json::parse(R"({"id":2})"));

    QueryResult returning = repo.execute_query("INSERT INTO a (name) VALUES ('y'), ('z') RETURNING id");
    EXPECT_EQ(returning.affected_rows, 2u);
    ASSERT_EQ(returning.rows.size(), 2u);
    EXPECT_EQ(row_json(returning, 1), Json::parse(R"({"id":3})"));

    QueryResult update = repo.execute_query("UPDATE a SET name = 'w' WHERE id >= 2");
    EXPECT_TRUE(update.columns.empty());
    EXPECT_EQ(update.affected_rows, 2u);

    // A WITH that deletes returns no rows: it reports the rows it deleted.
    QueryResult cte_delete = repo.execute_query("WITH x AS (SELECT 1) DELETE FROM b");
    EXPECT_TRUE(cte_delete.columns.empty());
    EXPECT_EQ(cte_delete.affected_rows, 1u);
    EXPECT_EQ(count_rows(repo, "b"), 0);

    // DDL after a DML statement must not inherit its count.
    EXPECT_EQ(repo.execute_query("CREATE TABLE c (x)").affected_rows, 0u);

    // A comment-only text is fetched and gives nothing.
    EXPECT_TRUE(repo.execute_query("-- nothing here").rows.empty());

    EXPECT_EQ(error_of([&] { repo.execute_query("SELEC 1"); }), "near \"SELEC\": syntax error");
}

TEST(SqliteStatements, TransactionsCommitOrLeaveNothing) {
    SqliteFile file("CREATE TABLE t (a INTEGER NOT NULL);");
    auto& repo = *file.repo;

    auto failed = repo.execute_transaction({"INSERT INTO t VALUES (1)", "   ", "INSERT INTO t VALUES (NULL)"});
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.failed_at_index, 2u);
    EXPECT_EQ(failed.queries_executed, 2u);
    ASSERT_EQ(failed.results.size(), 1u);
    EXPECT_EQ(failed.results[0].query, "INSERT INTO t VALUES (1)");
    EXPECT_EQ(failed.error, "NOT NULL constraint failed: t.a");
    EXPECT_EQ(count_rows(repo, "t"), 0);

    auto empty = repo.execute_transaction({"", " \n"});
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.queries_executed, 0u);
    EXPECT_TRUE(empty.results.empty());

    auto ok = repo.execute_transaction({"  INSERT INTO t VALUES (1), (2)  ", "UPDATE t SET a = a + 1", "CREATE TABLE u (x)"});
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.queries_executed, 3u);
    EXPECT_EQ(ok.total_rows_affected, 4u);
    EXPECT_EQ(ok.results[0].query, "INSERT INTO t VALUES (1), (2)");
    EXPECT_EQ(ok.results[2].rows_affected, 0u);
    EXPECT_FALSE(ok.error.has_value());
    EXPECT_EQ(count_rows(repo, "t"), 2);

    // The connection that ran the failed transaction is clean for the next borrower.
    EXPECT_EQ(repo.execute_query("INSERT INTO t VALUES (5)").affected_rows, 1u);
    EXPECT_EQ(count_rows(repo, "t"), 3);
}

// Another process holding the write lock: a save waits for it as long as the busy time-out,
// then fails whole, and leaves neither its changes nor an open transaction behind.
TEST(SqliteStatements, ASaveWhileAnotherProcessHoldsTheLockFailsWholeAndLeavesNothingOpen) {
    TempDir dir;
    auto path = dir.file("held.db");
    build_sqlite_file(path, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');");
    SqlitePoolSettings settings;
    settings.busy_timeout = 50ms;
    auto repo = SqliteRepository::create(sqlite_url(path), settings);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    SqliteDatabaseHandle holder(raw);
    execute_script(holder.get(), "BEGIN EXCLUSIVE");

    auto saved = repo->execute_transaction({"UPDATE t SET v = 'x' WHERE id = 1", "DELETE FROM t WHERE id = 2"});
    EXPECT_FALSE(saved.success);
    EXPECT_EQ(saved.failed_at_index, 0u);
    EXPECT_EQ(saved.error, "database is locked");
    EXPECT_NE(error_of([&] { repo->execute_query("INSERT INTO t VALUES (3, 'c')"); }).find("locked"), std::string::npos);

    execute_script(holder.get(), "COMMIT");
    EXPECT_EQ(Json(repo->execute_query("SELECT group_concat(v) AS v FROM t").rows.at(0).at(0)), "a,b");
    EXPECT_TRUE(repo->execute_transaction({"UPDATE t SET v = 'x' WHERE id = 1"}).success);
    EXPECT_EQ(count_rows(*repo, "t WHERE v = 'x'"), 1);
}

struct StreamOutcome {
    std::optional<std::int32_t> pid;
    StreamFirstResult first;
    std::vector<StreamChunk> chunks;
};

StreamOutcome stream(SqliteRepository& repo, const std::string& query, std::uint64_t first_ms = 100) {
    auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
    auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(32);
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    repo.stream_query_rows(query, 50, first_ms, std::move(first_tx), std::move(chunk_tx), base::CancellationToken(),
                           std::move(pid_tx));
    StreamOutcome out{pid_rx.recv(), *first_rx.recv(), {}};
    while (auto chunk = chunk_rx.recv()) out.chunks.push_back(std::move(*chunk));
    return out;
}

// Every editor statement runs on a pooled connection and is committed on its own; a
// transaction it opens is rolled back as the connection goes back. "BEGIN; DELETE ...;
// ROLLBACK" would delete for good while every step reported success, so the BEGIN (or a
// SAVEPOINT, which opens one outside a transaction) fails itself and the script stops there.
TEST(SqliteStatements, AStatementThatOpensATransactionFailsAndLeavesNoneOpen) {
    SqliteFile file("CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2);");
    auto& repo = *file.repo;
    for (const char* opening : {"BEGIN", "begin immediate transaction", "BEGIN EXCLUSIVE", "SAVEPOINT s1",
                                "/* note */ BEGIN\tDEFERRED -- x", "SELECT 1; BEGIN"}) {
        std::string error = error_of([&] { repo.execute_query(opening); });
        EXPECT_NE(error.find("not opened"), std::string::npos) << opening << ": " << error;
        auto [tx, rx] = base::oneshot_channel<std::int32_t>();
        error = error_of([&] { repo.execute_query_cancellable(opening, std::move(tx)); });
        EXPECT_NE(error.find("not opened"), std::string::npos) << opening << ": " << error;
        StreamOutcome streamed = stream(repo, opening);
        error = error_of([&] { domain::repositories::take_first_result(std::move(streamed.first)); });
        EXPECT_NE(error.find("not opened"), std::string::npos) << opening << ": " << error;
        // Nothing of it is left on any pooled connection: the next statement keeps what it does.
        EXPECT_EQ(repo.execute_query("DELETE FROM t WHERE id = 2").affected_rows, 1u);
        EXPECT_EQ(error_of([&] { repo.execute_query("ROLLBACK"); }), "cannot rollback - no transaction is active");
        EXPECT_EQ(count_rows(repo, "t"), 1);
        repo.execute_query("INSERT INTO t VALUES (2)");
    }
    // Statements that end where they began are as before.
    EXPECT_EQ(error_of([&] { repo.execute_query("COMMIT"); }), "cannot commit - no transaction is active");
    EXPECT_EQ(count_rows(repo, "t"), 2);
    // A transaction of the driver's own still holds several statements.
    EXPECT_TRUE(repo.execute_transaction({"DELETE FROM t", "INSERT INTO t VALUES (7)"}).success);
    EXPECT_EQ(count_rows(repo, "t"), 1);
}


// Rows of the chunks after the first result, in order, checking the chunks' own bookkeeping.
std::vector<std::int64_t> chunk_values(const std::vector<StreamChunk>& chunks, std::uint64_t first_rows) {
    std::vector<std::int64_t> values;
    std::uint64_t seen = first_rows;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunk_index, i);
        EXPECT_EQ(chunks[i].done, i + 1 == chunks.size());
        EXPECT_LE(chunks[i].rows.size(), 20000u);
        for (const auto& row : chunks[i].rows) values.push_back(row.at(0).as_int());
        seen += chunks[i].rows.size();
        EXPECT_EQ(chunks[i].total_rows_so_far, seen);
    }
    return values;
}

TEST(SqliteStatements, StreamHandsOnTheFirstRowsThenTheRestInChunks) {
    SqliteFile file("CREATE TABLE t (a INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                    "INSERT INTO t SELECT i FROM n;");
    // No time limit for the first rows: the count alone releases them, however slow the machine.
    auto ok = stream(*file.repo, "SELECT a FROM t ORDER BY a", 3'600'000);
    EXPECT_EQ(ok.pid, 0);
    QueryResult first = domain::repositories::take_first_result(std::move(ok.first));
    ASSERT_EQ(first.rows.size(), 50u);
    EXPECT_EQ(first.affected_rows, 50u);
    ASSERT_EQ(first.columns.size(), 1u);
    EXPECT_EQ(first.columns[0].name, "a");
    EXPECT_EQ(first.columns[0].data_type, "INTEGER");
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(first.rows[i].at(0).as_int(), static_cast<std::int64_t>(i + 1));
    ASSERT_FALSE(ok.chunks.empty());
    auto rest = chunk_values(ok.chunks, 50);
    ASSERT_EQ(rest.size(), 70u);
    for (std::size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], static_cast<std::int64_t>(i + 51));
    EXPECT_FALSE(ok.chunks.back().error);

    // A result shorter than the first rows comes whole, then a done chunk without rows.
    auto few = stream(*file.repo, "SELECT a FROM t WHERE a <= 3");
    EXPECT_EQ(domain::repositories::take_first_result(std::move(few.first)).rows.size(), 3u);
    ASSERT_EQ(few.chunks.size(), 1u);
    EXPECT_TRUE(few.chunks[0].done);
    EXPECT_TRUE(few.chunks[0].rows.empty());
    EXPECT_EQ(few.chunks[0].chunk_index, 0u);
    EXPECT_EQ(few.chunks[0].total_rows_so_far, 3u);

    auto bad = stream(*file.repo, "SELECT * FROM missing");
    EXPECT_EQ(error_of([&] { domain::repositories::take_first_result(std::move(bad.first)); }), "no such table: missing");
    ASSERT_EQ(bad.chunks.size(), 1u);
    EXPECT_TRUE(bad.chunks[0].done);
    EXPECT_EQ(bad.chunks[0].total_rows_so_far, 0u);

    // A statement that writes, and a script, run to their end and arrive whole.
    for (const char* text : {"SELECT a FROM t; SELECT 1", "INSERT INTO t SELECT a + 1000 FROM t RETURNING a"}) {
        auto whole = stream(*file.repo, text, 3'600'000);
        EXPECT_EQ(domain::repositories::take_first_result(std::move(whole.first)).rows.size(), 120u) << text;
        ASSERT_EQ(whole.chunks.size(), 1u) << text;
        EXPECT_TRUE(whole.chunks[0].rows.empty()) << text;
        EXPECT_EQ(whole.chunks[0].total_rows_so_far, 120u) << text;
    }
    // A trailing comment is no second statement.
    auto commented = stream(*file.repo, "SELECT a FROM t WHERE a <= 120; -- the first ones", 3'600'000);
    EXPECT_EQ(domain::repositories::take_first_result(std::move(commented.first)).rows.size(), 50u);
}

// A large result is read as the page takes it: the first rows go out while the statement is
// still in its first rows, and what follows is read only as the chunk channel makes room.
class SqliteLargeStream : public ::testing::Test {
protected:
    static constexpr std::int64_t kRows = 200'000;

    SqliteLargeStream()
        : file("CREATE TABLE t (a INTEGER, b TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
               "WHERE i < 200000) INSERT INTO t SELECT i, printf('row %08d of the large table', i) FROM n;") {}

    // Starts the stream on a thread of its own, with a channel of two chunks that nobody reads.
    void start(const std::string& query) {
        auto [first_tx, first_rx] = base::oneshot_channel<StreamFirstResult>();
        auto [chunk_tx, chunk_rx] = base::bounded_channel<StreamChunk>(2);
        first_result = std::move(first_rx);
        chunks = std::move(chunk_rx);
        producer = std::thread([this, query, first_tx = std::move(first_tx), chunk_tx = std::move(chunk_tx)]() mutable {
            file.repo->stream_query_rows(query, 50, 3'600'000, std::move(first_tx), std::move(chunk_tx), token,
                                         std::nullopt);
            returned = true;
        });
    }

    std::vector<StreamChunk> drain() {
        std::vector<StreamChunk> out;
        while (auto chunk = chunks.recv()) out.push_back(std::move(*chunk));
        producer.join();
        return out;
    }

    ~SqliteLargeStream() override {
        chunks.close();
        if (producer.joinable()) producer.join();
    }

    SqliteFile file;
    base::CancellationToken token;
    base::OneshotReceiver<StreamFirstResult> first_result;
    base::Receiver<StreamChunk> chunks;
    std::thread producer;
    std::atomic<bool> returned{false};
};

TEST_F(SqliteLargeStream, FirstRowsComeBeforeTheStatementEndsAndEveryRowFollowsInOrder) {
    start("SELECT a, b FROM t ORDER BY a");
    auto first = domain::repositories::take_first_result(*first_result.recv());
    ASSERT_EQ(first.rows.size(), 50u);
    EXPECT_EQ(first.rows[49].at(1).as_text(), "row 00000050 of the large table");
    // Two chunks fill the channel: the driver waits with the rest of the statement unread.
    EXPECT_FALSE(returned);
    auto rest = chunk_values(drain(), 50);
    ASSERT_EQ(rest.size(), static_cast<std::size_t>(kRows - 50));
    for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], static_cast<std::int64_t>(i + 51));
}

TEST_F(SqliteLargeStream, StopEndsItBetweenRows) {
    start("SELECT a, b FROM t ORDER BY a");
    ASSERT_EQ(domain::repositories::take_first_result(*first_result.recv()).rows.size(), 50u);
    token.cancel();
    auto got = drain();
    ASSERT_FALSE(got.empty());
    const StreamChunk& last = got.back();
    EXPECT_TRUE(last.done);
    EXPECT_EQ(last.error, "canceling statement due to user request");
    // What was read before the Stop arrived in order, and the rest of the statement never was.
    auto rest = chunk_values(got, 50);
    EXPECT_LT(last.total_rows_so_far, static_cast<std::uint64_t>(kRows));
    for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], static_cast<std::int64_t>(i + 51));
    // The connection went back without the statement: the file takes writes and reads again.
    EXPECT_EQ(file.repo->execute_query("DELETE FROM t WHERE a > 10").affected_rows, static_cast<std::uint64_t>(kRows - 10));
}

TEST_F(SqliteLargeStream, StopEndsAStatementStillWorkingTowardsItsFirstRow) {
    // An aggregate reads the whole table before its one row: the Stop interrupts that work.
    start("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000000) SELECT count(*) FROM c");
    // Whether the Stop comes before the statement starts or while it works, the outcome is
    // the same; the pause only makes the second the usual case.
    std::this_thread::sleep_for(50ms);
    token.cancel();
    auto first = domain::repositories::take_first_result(*first_result.recv());
    EXPECT_TRUE(first.rows.empty());
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].done);
    EXPECT_EQ(got[0].error, "canceling statement due to user request");
}

TEST(SqliteStatements, NoServerProcessToCancel) {
    SqliteFile file("CREATE TABLE t (a);");
    auto [pid_tx, pid_rx] = base::oneshot_channel<std::int32_t>();
    EXPECT_TRUE(file.repo->execute_query_cancellable("SELECT 1", std::move(pid_tx)).rows.size() == 1);
    EXPECT_EQ(pid_rx.recv(), 0);
    EXPECT_FALSE(file.repo->cancel_query(0));
    EXPECT_FALSE(file.repo->cancel_query(4242));
}

TEST(SqliteStatements, InformationalOperations) {
    SqliteFile file("CREATE TABLE t (a);", "inventory.sqlite");
    EXPECT_TRUE(file.repo->test_connection());
    EXPECT_EQ(file.repo->current_database(), "inventory.sqlite");
    EXPECT_EQ(file.repo->server_version(), std::string("SQLite ") + sqlite3_libversion());
    EXPECT_EQ(error_of([&] { file.repo->get_function_ddl("f", std::nullopt); }),
              "SQLite does not support user-defined stored functions");
    EXPECT_EQ(file.repo->capabilities(),
              domain::entities::DatabaseCapabilities::for_driver(domain::entities::DatabaseDriver::SQLite));
}

// --- table pages ------------------------------------------------------------------------

TEST(SqliteTablePage, BuildsOneStatementFromTheClauses) {
    SqliteFile file("CREATE TABLE orders (id INTEGER); CREATE TABLE \"we\"\"ird\" (id INTEGER);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                    "INSERT INTO orders SELECT i FROM n; INSERT INTO \"we\"\"ird\" VALUES (1);");
    auto& repo = *file.repo;

    auto page = repo.execute_table_query("orders", "ignored", "id > 5", "ORDER BY id DESC", 100, 200);
    EXPECT_EQ(page.query, "SELECT * FROM \"main\".\"orders\" WHERE id > 5 ORDER BY id DESC LIMIT 100 OFFSET 200");
    ASSERT_EQ(page.rows.size(), 100u);
    EXPECT_EQ(row_json(page), Json::parse(R"({"id":200})"));

    auto plain = repo.execute_table_query("orders", "main", std::string(), std::string(), 3, 0);
    EXPECT_EQ(plain.query, "SELECT * FROM \"main\".\"orders\" LIMIT 3 OFFSET 0");
    EXPECT_EQ(repo.execute_table_query("orders", "main", std::nullopt, std::nullopt, 3, 0).query, plain.query);

    auto quoted = repo.execute_table_query("we\"ird", "main", std::nullopt, std::nullopt, 10, 0);
    EXPECT_EQ(quoted.query, "SELECT * FROM \"main\".\"we\"\"ird\" LIMIT 10 OFFSET 0");
    EXPECT_EQ(quoted.rows.size(), 1u);
}

// A temporary table lives on the pooled connection whose statement made it, and there its name
// alone finds it before the file's table of that name: pages of the file's table showed the
// scratch copy's rows whenever they borrowed that connection.
TEST(SqliteTablePage, ReadsTheFilesTableWhereATemporaryOneHasItsName) {
    SqliteFile file("CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL); INSERT INTO orders VALUES (1, 10), (2, 20);");
    auto& repo = *file.repo;
    repo.execute_query("CREATE TEMP TABLE orders (scratch TEXT)");
    repo.execute_query("INSERT INTO temp.orders VALUES ('copy')");
    // One connection is open, so every call below borrows the one holding the temporary table.
    ASSERT_EQ(repo.pool()->open_connections(), 1u);

    auto page = repo.execute_table_query("orders", "main", "total > 5", "ORDER BY id", 10, 0);
    EXPECT_EQ(page.query, "SELECT * FROM \"main\".\"orders\" WHERE total > 5 ORDER BY id LIMIT 10 OFFSET 0");
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(row_json(page, 1), Json::parse(R"({"id":2,"total":20.0})"));
}

TEST(SqliteTablePage, RefusesClausesThatEndTheStatement) {
    SqliteFile file("CREATE TABLE orders (id INTEGER); INSERT INTO orders VALUES (1), (2);");
    auto& repo = *file.repo;
    const std::pair<std::optional<std::string>, std::optional<std::string>> attempts[] = {
        {"1=1; DELETE FROM orders", std::nullopt},
        {"1=1; DROP TABLE orders; --", std::nullopt},
        {std::nullopt, "ORDER BY id; DELETE FROM orders"},
        {"id = 1;", std::nullopt},
    };
    for (const auto& [where, order] : attempts) {
        std::string error = error_of([&] { repo.execute_table_query("orders", "main", where, order, 100, 0); });
        EXPECT_NE(error.find("Refused to run the table query"), std::string::npos) << error;
    }
    EXPECT_EQ(count_rows(repo, "orders"), 2);
}

// A function that writes when called, registered on the one connection of an in-memory
// database: a table page that calls it must not be able to change anything.
void insert_audit_row(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3* db = sqlite3_context_db_handle(context);
    if (sqlite3_exec(db, "INSERT INTO audit VALUES ('touched')", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_result_int(context, 1);
}

TEST(SqliteTablePage, RunsOnAQueryOnlyConnection) {
    auto repo = SqliteRepository::create("sqlite://:memory:");
    repo->execute_query("CREATE TABLE audit (note TEXT)");
    repo->execute_query("CREATE TABLE orders (id INTEGER)");
    repo->execute_query("INSERT INTO orders VALUES (1)");
    {
        SqliteLease lease = repo->pool()->acquire();
        ASSERT_EQ(sqlite3_create_function(lease.get(), "touch", 0, SQLITE_UTF8, nullptr, insert_audit_row, nullptr,
                                          nullptr),
                  SQLITE_OK);
    }
    // Outside a table page the function writes.
    repo->execute_query("SELECT touch()");
    EXPECT_EQ(count_rows(*repo, "audit"), 1);

    std::string error = error_of([&] { repo->execute_table_query("orders", "main", "touch() = 1", std::nullopt, 10, 0); });
    EXPECT_EQ(error, "attempt to write a readonly database");
    EXPECT_EQ(count_rows(*repo, "audit"), 1);

    // The setting is undone afterwards, after a failing page as after a good one.
    EXPECT_EQ(error_of([&] { repo->execute_table_query("orders", "main", "nope = 1", std::nullopt, 10, 0); }),
              "no such column: nope");
    EXPECT_EQ(repo->execute_query("INSERT INTO orders VALUES (2)").affected_rows, 1u);
    EXPECT_EQ(repo->execute_table_query("orders", "main", std::nullopt, std::nullopt, 10, 0).rows.size(), 2u);
    EXPECT_EQ(repo->execute_query("INSERT INTO orders VALUES (3)").affected_rows, 1u);
}

}  // namespace
}  // namespace zentrova::infrastructure::database
