// One libpq session: opening it within a deadline, running statements in blocking or
// waitable form, and turning libpq's failures into PgError.
//
// A connection is used by one thread at a time (the pool hands it to one holder). Waits
// that must end early - the connect deadline, a stream watching its cancellation token,
// the check query after a cancel - go through wait_readable, which polls the server socket
// together with an optional wake descriptor.
#pragma once

#include "infrastructure/database/pg_connect_params.hpp"
#include "infrastructure/database/pg_error.hpp"
#include "infrastructure/database/pg_handles.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova::infrastructure::database {

using PgClock = std::chrono::steady_clock;

inline constexpr const char* kOpenAbandonedMessage = "the connection was closed while a session was being opened";

// Statement parameters are sent as text; none means SQL NULL.
using PgParams = std::vector<std::optional<std::string>>;

struct PgPreparedStatement;

class PgConnection {
public:
    // Opens a session, failing with libpq's message (ConnectFailed) or, when `deadline`
    // passes first, with the pool's time-out text (PoolTimedOut). When `abandon_fd` (if >= 0)
    // becomes readable first (its pool is closing), fails at once with Cancelled
    // (kOpenAbandonedMessage).
    static std::unique_ptr<PgConnection> open(const PgConnectParams& params, PgClock::time_point deadline,
                                              int abandon_fd = -1);

    explicit PgConnection(PgConnHandle conn);

    PGconn* raw() const { return conn_.get(); }
    // libpq reports the session gone.
    bool is_bad() const;
    // The session still reads and writes text as UTF-8, as it was opened: the gate reads every
    // text so, and a statement may have switched client_encoding since.
    bool reads_utf8() const;

    // Blocking forms. Each throws PgError when the statement fails; the result returned
    // is a success (command, rows or empty query).
    // Simple query protocol: may hold several statements; only for the driver's own texts.
    PgResultHandle exec_simple(const std::string& sql);
    // Extended protocol with the unnamed statement, parameters as text.
    PgResultHandle exec_params(const std::string& sql, const PgParams& params, int result_format);

    enum class Wait { Readable, Woken, TimedOut };
    // Waits for the server socket to become readable, `wake_fd` (when >= 0) to be signalled,
    // or `deadline` (when given) to pass; the socket wins a tie.
    Wait wait_readable(std::optional<PgClock::time_point> deadline, int wake_fd = -1) const;

    // Reads the next result of the command in flight without blocking past `deadline`.
    // Sets `timed_out` and returns null when the deadline passes; returns null without
    // `timed_out` when the command has no more results. Throws PgError (ConnectionLost)
    // when the connection breaks.
    PgResultHandle next_result(std::optional<PgClock::time_point> deadline, bool& timed_out);

    // Discards every pending result of the command in flight; false when `deadline` passed
    // or the connection broke first.
    bool drain(PgClock::time_point deadline);

    // Asks the server to cancel the command in flight (when one is), then discards its
    // remaining results as drain does; false when the request could not be sent, `deadline`
    // passed or the connection broke first.
    bool cancel_and_drain(PgClock::time_point deadline);

    // DISCARD ALL answered without an error within `deadline`: the session is back to how it
    // was opened. False also when it failed or the connection broke.
    bool discard_session_state(PgClock::time_point deadline);

    // An empty statement answered within `deadline`: the session is alive and idle.
    bool ping(PgClock::time_point deadline);
    // Idle, and nothing has come on the socket since the last statement ended: no word of
    // the server ending the session (its error and end of stream), no notice. Asks nothing.
    bool quiet() const;

    // Frees the notifications libpq has kept for the session's LISTENs. The program reads none
    // (a LISTEN the user typed stays for the user's later statements), and libpq would keep
    // every one that comes for as long as the session lives.
    void drop_notifications();

    // The server process id of the session, from "SELECT pg_backend_pid()" (asked once).
    std::int32_t backend_pid();

    // The error of a failed statement (or of the connection when `result` is null).
    [[noreturn]] void throw_error(const PGresult* result) const;
    PgError error_of(const PGresult* result) const;

    // A statement whose text the program did not write has run here since the session was
    // opened or last reset: it may have switched the session's role or settings.
    bool ran_user_statements() const { return ran_user_statements_; }
    void note_user_statement() { ran_user_statements_ = true; }

    // The user's statements this session keeps prepared, by text (pg_statement.hpp): run
    // again, such a text is bound and executed in one round trip. The server drops them with
    // DISCARD ALL or DEALLOCATE, after which they are forgotten here too.
    std::shared_ptr<const PgPreparedStatement> prepared(const std::string& sql) const;
    // Keeps `statement` under `sql`; returns the name of the one it pushed out, which the
    // caller deallocates, when the session kept its most.
    std::optional<std::string> keep_prepared(const std::string& sql, std::shared_ptr<const PgPreparedStatement> statement);
    void forget_prepared(const std::string& sql);
    void forget_all_prepared();
    // A name no statement of this session had.
    std::string next_statement_name();

    PgClock::time_point created_at() const { return created_at_; }
    PgClock::time_point idle_since() const { return idle_since_; }
    void set_created_at(PgClock::time_point at) { created_at_ = at; }
    void set_idle_since(PgClock::time_point at) { idle_since_ = at; }

    // Shuts the session's socket down under its holder, who then fails at once with
    // kGivenUpOnDisconnectText instead of libpq's word of a server that went away. Any
    // thread; the socket must still be open (the pool calls it only for a session that is
    // held, under its lock).
    void give_up();
    bool given_up() const { return given_up_.load(); }

private:
    PgConnHandle conn_;
    std::atomic<bool> given_up_{false};
    std::optional<std::int32_t> backend_pid_;
    bool ran_user_statements_ = false;
    std::unordered_map<std::string, std::shared_ptr<const PgPreparedStatement>> prepared_;
    std::deque<std::string> prepared_order_;  // front: kept longest
    std::uint64_t statement_names_ = 0;
    PgClock::time_point created_at_ = PgClock::now();
    PgClock::time_point idle_since_ = PgClock::now();
};

// A result status that means success for a statement.
bool pg_result_ok(const PGresult* result);

// libpq's message without its trailing line break.
std::string pg_trimmed_message(const char* message);

// The connection's last error as a message: libpq's text, and for a server error libpq
// could only keep as text, the server's message without its severity.
std::string pg_connection_message(PGconn* conn);

}  // namespace zentrova::infrastructure::database
