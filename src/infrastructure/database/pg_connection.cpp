/*
 * Drives one libpq connection from the non-blocking open to its cleanup for reuse, and turns every
 * failed result into a PgError. Statements run through blocking calls, while draining, resetting
 * and pinging read through next_result, which polls the socket so that a deadline can end the
 * wait. libpq accepts no new command until the previous one's results have been read down to null,
 * so those readers loop until then; one that stops earlier reports false. The session also
 * remembers its prepared statements, in a map for lookup and a queue for age that must change
 * together.
 */
#include "infrastructure/database/pg_connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace zentrova::infrastructure::database {

namespace {

// The timeout for poll: -1, which waits forever, without a deadline, and 0 once it has passed. The
// cast drops fractions, so 2.7 ms left gives 3, but 0.4 ms left gives 0, a poll that does not
// wait. The cap of 1 << 30 ms is about 12 days and keeps the value within int. For both reasons
// callers check the clock again when poll returns 0.
int remaining_ms(std::optional<PgClock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - PgClock::now()).count();
    if (left <= 0) return 0;
    // Round up so that a wait never ends a fraction of a millisecond before its deadline.
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

enum class SocketWait { Ready, TimedOut, Abandoned };

// Waits on `fd` for reading or writing until `deadline`, or until `abandon_fd` (if >= 0) is
// readable; the socket wins a tie, as the open it serves is then about to end anyway.
SocketWait wait_socket(int fd, bool for_write, PgClock::time_point deadline, int abandon_fd) {
    for (;;) {
        pollfd fds[2] = {{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {abandon_fd, POLLIN, 0}};
        int rc = poll(fds, abandon_fd >= 0 ? 2 : 1, remaining_ms(deadline));
        // An error or hang-up on the socket also sets revents and counts as Ready, since the next
        // libpq call reports it. With no abandon descriptor only the first entry is polled, and
        // the second keeps its zero revents.
        if (rc > 0) return fds[0].revents || !fds[1].revents ? SocketWait::Ready : SocketWait::Abandoned;
        if (rc == 0) return PgClock::now() < deadline ? SocketWait::Ready : SocketWait::TimedOut;
        if (errno != EINTR) return SocketWait::Ready;  // let libpq see and report the socket's state
    }
}

// Reads the severity field the server never translates, so the comparison holds under any
// lc_messages. After FATAL or PANIC the server closes the session, even if libpq has not yet seen
// the socket close.
bool severity_ends_session(const PGresult* result) {
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

// libpq's own texts for a server error it could not hand over as fields start with the
// severity ("FATAL:  ...") and go on with its notes; the first line without the severity is
// the server's message, as the field would have given it.
std::string without_severity(std::string message) {
    // "FATAL:  too many clients" followed by a second line becomes "too many clients". A message
    // without one of these prefixes keeps all its lines.
    for (const char* severity : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
        if (message.rfind(severity, 0) == 0) {
            message.erase(0, std::strlen(severity));
            auto nl = message.find('\n');
            if (nl != std::string::npos) message.erase(nl);
            break;
        }
    }
    return message;
}

}  // namespace

std::string pg_trimmed_message(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string pg_connection_message(PGconn* conn) {
    return without_severity(pg_trimmed_message(PQerrorMessage(conn)));
}

// A null result, which libpq gives when it is out of memory or could not send the command, counts
// as failure. So do the COPY states, which fall to the default.
bool pg_result_ok(const PGresult* result) {
    if (!result) return false;
    switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_SINGLE_TUPLE:
    case PGRES_EMPTY_QUERY:
        return true;
    default:
        return false;
    }
}

// Opens the connection step by step so that both the deadline and `abandon_fd` can interrupt it,
// which a blocking connect would not allow. Running out of time throws PoolTimedOut, a readable
// `abandon_fd` throws Cancelled, and a refusal by libpq or the server throws ConnectFailed.
std::unique_ptr<PgConnection> PgConnection::open(const PgConnectParams& params, PgClock::time_point deadline,
                                                 int abandon_fd) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    keywords.reserve(params.entries().size() + 1);
    values.reserve(params.entries().size() + 1);
    // The arrays point into the strings of `params`, so the loop binds by reference; a copied pair
    // would leave dangling pointers. libpq finds the end of both arrays by the null entries added
    // after the loop.
    for (const auto& [keyword, value] : params.entries()) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    // An open asked for after its pool began closing does not reach the network at all.
    if (abandon_fd >= 0) {
        pollfd abandon{abandon_fd, POLLIN, 0};
        if (poll(&abandon, 1, 0) > 0) throw PgError(PgError::Kind::Cancelled, kOpenAbandonedMessage);
    }
    PgConnHandle conn(PQconnectStartParams(keywords.data(), values.data(), /*expand_dbname=*/0));
    if (!conn) throw PgError(PgError::Kind::ConnectFailed, "out of memory");
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        throw PgError(PgError::Kind::ConnectFailed, pg_trimmed_message(PQerrorMessage(conn.get())));

    // libpq asks for writing first, as if PGRES_POLLING_WRITING had been returned.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK) break;
        if (status == PGRES_POLLING_FAILED)
            throw PgError(PgError::Kind::ConnectFailed, pg_trimmed_message(PQerrorMessage(conn.get())));
        // The clock is checked before each wait, as a socket that is ready every time would
        // otherwise carry the loop past its deadline. PQsocket is asked again on each turn because
        // libpq may change sockets when it tries another address.
        const auto waited = PgClock::now() >= deadline
                                ? SocketWait::TimedOut
                                : wait_socket(PQsocket(conn.get()), status == PGRES_POLLING_WRITING, deadline, abandon_fd);
        if (waited == SocketWait::TimedOut) throw PgError(PgError::Kind::PoolTimedOut, kPoolTimedOutMessage);
        if (waited == SocketWait::Abandoned) throw PgError(PgError::Kind::Cancelled, kOpenAbandonedMessage);
        status = PQconnectPoll(conn.get());
    }
    // Server notices (warnings of a statement, the server's goodbye) are not for standard
    // error; a statement's outcome is reported through its result.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return std::make_unique<PgConnection>(std::move(conn));
}

PgConnection::PgConnection(PgConnHandle conn) : conn_(std::move(conn)) {}

bool PgConnection::is_bad() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

// The server reports each change of client_encoding, so this notices a statement that switched it
// after the open. An unreported value is taken as UTF8.
bool PgConnection::reads_utf8() const {
    const char* encoding = PQparameterStatus(conn_.get(), "client_encoding");
    return !encoding || std::string_view(encoding) == "UTF8";
}

// Ends a wait on this connection by shutting its socket down, which makes a blocked read return.
// The flag is set first, so the reader that wakes up finds it and reports Cancelled rather than a
// lost connection. The descriptor itself stays open and owned by libpq.
void PgConnection::give_up() {
    given_up_.store(true);
    ::shutdown(PQsocket(conn_.get()), SHUT_RDWR);
}

// Picks the message from the most to the least specific source: the primary field, the result's
// full text, the connection's text, then a fixed one. `result` may be null, in which case the
// SQLSTATE stays empty.
PgError PgConnection::error_of(const PGresult* result) const {
    if (given_up()) return PgError(PgError::Kind::Cancelled, kGivenUpOnDisconnectText);
    std::string message;
    std::string sqlstate;
    bool lost = is_bad();
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) message = primary;
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlstate = state;
        if (message.empty()) message = pg_trimmed_message(PQresultErrorMessage(result));
        // A FATAL result can arrive while PQstatus still says the connection is fine, so the
        // severity counts as well.
        lost = lost || severity_ends_session(result);
    }
    if (message.empty()) message = pg_trimmed_message(PQerrorMessage(conn_.get()));
    message = without_severity(std::move(message));
    if (message.empty()) message = "unknown PostgreSQL error";
    return PgError(lost ? PgError::Kind::ConnectionLost : PgError::Kind::Server, std::move(message),
                   std::move(sqlstate));
}

void PgConnection::throw_error(const PGresult* result) const { throw error_of(result); }

// Waits without a deadline. If `sql` holds several statements, PQexec returns only the last
// result.
PgResultHandle PgConnection::exec_simple(const std::string& sql) {
    PgResultHandle result(PQexec(conn_.get(), sql.c_str()));
    if (!pg_result_ok(result.get())) throw_error(result.get());
    return result;
}

// Parameters go as text with types left to the server, and an empty optional becomes SQL NULL.
// Text values are read up to their first zero byte, so no lengths are passed. `result_format` is 0
// for text and 1 for binary, for all columns alike.
PgResultHandle PgConnection::exec_params(const std::string& sql, const PgParams& params, int result_format) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PgResultHandle result(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                       values.empty() ? nullptr : values.data(), nullptr, nullptr, result_format));
    if (!pg_result_ok(result.get())) throw_error(result.get());
    return result;
}

// The connection wins when both descriptors are ready. Without a deadline this returns only on
// activity, and a poll that ends early simply starts again.
PgConnection::Wait PgConnection::wait_readable(std::optional<PgClock::time_point> deadline, int wake_fd) const {
    for (;;) {
        pollfd fds[2] = {{PQsocket(conn_.get()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        nfds_t count = wake_fd >= 0 ? 2 : 1;
        int rc = poll(fds, count, remaining_ms(deadline));
        if (rc > 0) {
            if (fds[0].revents) return Wait::Readable;
            return Wait::Woken;
        }
        if (rc == 0) {
            if (deadline && PgClock::now() >= *deadline) return Wait::TimedOut;
            continue;
        }
        if (errno != EINTR) return Wait::Readable;  // libpq will report the socket's failure
    }
}

// A null return has two meanings: with `timed_out` false the command is finished, with `timed_out`
// true it is still running and its results remain to be read. PQgetResult is called only once
// PQisBusy is false, as it would otherwise block past the deadline.
PgResultHandle PgConnection::next_result(std::optional<PgClock::time_point> deadline, bool& timed_out) {
    timed_out = false;
    while (PQisBusy(conn_.get())) {
        if (wait_readable(deadline) == Wait::TimedOut) {
            timed_out = true;
            return nullptr;
        }
        if (!PQconsumeInput(conn_.get())) {
            if (given_up()) throw error_of(nullptr);
            throw PgError(PgError::Kind::ConnectionLost, pg_connection_message(conn_.get()));
        }
    }
    return PgResultHandle(PQgetResult(conn_.get()));
}

// Throws away the remaining results, error results included, and returns true only if the end was
// reached on a live connection.
bool PgConnection::drain(PgClock::time_point deadline) {
    try {
        for (;;) {
            bool timed_out = false;
            PgResultHandle result = next_result(deadline, timed_out);
            if (timed_out) return false;
            if (!result) return !is_bad();
            // COPY states never end by reading; such a session cannot be reused.
            auto status = PQresultStatus(result.get());
            if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) return false;
        }
    } catch (const PgError&) {
        return false;
    }
}

// A successful PQcancel only means the request was sent. The statement may still finish normally
// or end with an error, and either outcome is read by the drain. The deadline covers the drain,
// not PQcancel. Outside PQTRANS_ACTIVE there is nothing to cancel.
bool PgConnection::cancel_and_drain(PgClock::time_point deadline) {
    if (PQtransactionStatus(conn_.get()) == PQTRANS_ACTIVE) {
        PgCancelHandle cancel(PQgetCancel(conn_.get()));
        char error[256] = {};
        if (!cancel || !PQcancel(cancel.get(), error, sizeof error)) return false;
    }
    return drain(deadline);
}

// DISCARD ALL is refused inside a transaction block, so an open transaction makes this return
// false. A refusal still reads on to the null result, and `ran_user_statements_` is cleared only
// on full success.
bool PgConnection::discard_session_state(PgClock::time_point deadline) {
    if (!PQsendQuery(conn_.get(), "DISCARD ALL")) return false;
    bool ok = true;
    try {
        for (;;) {
            bool timed_out = false;
            PgResultHandle result = next_result(deadline, timed_out);
            if (timed_out) return false;
            if (!result) break;
            if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) ok = false;
        }
    } catch (const PgError&) {
        return false;
    }
    forget_all_prepared();  // gone with the rest, whatever the answer
    ok = ok && !is_bad() && PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
    if (ok) ran_user_statements_ = false;
    return ok;
}

// An empty query makes a full round trip without running anything, and its expected answer is
// PGRES_EMPTY_QUERY. The idle check comes first so that a ping never lands in a running command or
// an open transaction.
bool PgConnection::ping(PgClock::time_point deadline) {
    if (is_bad() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) return false;
    if (!PQsendQuery(conn_.get(), "")) return false;
    try {
        bool ok = false;
        for (;;) {
            bool timed_out = false;
            PgResultHandle result = next_result(deadline, timed_out);
            if (timed_out) return false;
            if (!result) return ok && !is_bad();
            ok = PQresultStatus(result.get()) == PGRES_EMPTY_QUERY;
        }
    } catch (const PgError&) {
        return false;
    }
}

namespace {
constexpr std::size_t kMostPreparedStatements = 32;
}

std::shared_ptr<const PgPreparedStatement> PgConnection::prepared(const std::string& sql) const {
    auto found = prepared_.find(sql);
    return found == prepared_.end() ? nullptr : found->second;
}

// Evicts in order of insertion: with 32 kept, the next call drops the oldest, and neither a lookup
// nor a replacement renews an entry's place. The evicted SQL is returned because only the local
// record goes here; nothing is sent to the server.
std::optional<std::string> PgConnection::keep_prepared(const std::string& sql,
                                                       std::shared_ptr<const PgPreparedStatement> statement) {
    std::optional<std::string> pushed_out;
    if (prepared_.size() >= kMostPreparedStatements && !prepared_order_.empty()) {
        pushed_out = prepared_order_.front();
        prepared_order_.pop_front();
        prepared_.erase(*pushed_out);
    }
    // The queue grows only for a new key, so each SQL text stands in it once, as forget_prepared
    // relies on when it erases a single entry.
    if (prepared_.insert_or_assign(sql, std::move(statement)).second) prepared_order_.push_back(sql);
    return pushed_out;
}

void PgConnection::forget_prepared(const std::string& sql) {
    if (prepared_.erase(sql) == 0) return;
    prepared_order_.erase(std::find(prepared_order_.begin(), prepared_order_.end(), sql));
}

void PgConnection::forget_all_prepared() {
    prepared_.clear();
    prepared_order_.clear();
}

// Forgetting statements does not reset the counter, so a new name cannot clash with one the server
// may still hold.
std::string PgConnection::next_statement_name() { return "zentrova_statement_" + std::to_string(++statement_names_); }

// True when the session is idle and its socket has nothing to read. Unread bytes and a close by
// the server both make the socket readable, so either gives false. The poll does not wait, and
// nothing is consumed.
bool PgConnection::quiet() const {
    if (is_bad() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE || PQisBusy(conn_.get())) return false;
    pollfd p{PQsocket(conn_.get()), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// PQnotifies hands over ownership of each notification, hence the PQfreemem. It returns only those
// libpq has already read and does not touch the socket.
void PgConnection::drop_notifications() {
    while (PGnotify* notification = PQnotifies(conn_.get())) PQfreemem(notification);
}

// Asks the server once and keeps the answer, as a session's backend process does not change. The
// first call is a blocking query, so it needs a connection with no command in progress.
std::int32_t PgConnection::backend_pid() {
    if (backend_pid_) return *backend_pid_;
    PgResultHandle result = exec_params("SELECT pg_backend_pid()", {}, 1);
    if (PQntuples(result.get()) != 1 || PQnfields(result.get()) != 1 || PQgetisnull(result.get(), 0, 0) ||
        PQgetlength(result.get(), 0, 0) != 4)
        throw PgError(PgError::Kind::Decode, "unexpected reply to SELECT pg_backend_pid()");
    // The binary int4 arrives as four bytes in network order: 00 00 30 39 becomes 12345. memcpy
    // avoids reading through a pointer that may not be aligned.
    std::uint32_t raw;
    std::memcpy(&raw, PQgetvalue(result.get(), 0, 0), 4);
    backend_pid_ = static_cast<std::int32_t>(ntohl(raw));
    return *backend_pid_;
}

}  // namespace zentrova::infrastructure::database
