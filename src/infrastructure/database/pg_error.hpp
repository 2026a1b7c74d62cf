// Errors of the PostgreSQL driver. The message is the server's or libpq's own text, never
// reworded; what the callers need to tell apart travels beside it.
#pragma once

#include <stdexcept>
#include <string>

namespace zentrova::infrastructure::database {

// The pool's text when no connection became available within the acquire time-out (also
// the connect deadline).
inline constexpr const char* kPoolTimedOutMessage = "pool timed out while waiting for an open connection";

// What a call fails with whose session was given up because its connection was closed
// (Disconnect) while the server still had not answered: the server never said the statement
// ended, so one that changes data may still do so when it answers.
inline constexpr const char* kGivenUpOnDisconnectText =
    "The connection was closed while this statement still waited for the server, which had not answered: its "
    "session was given up, and a statement that changes data may still take effect there";

class PgError : public std::runtime_error {
public:
    enum class Kind {
        Server,          // the server answered the statement with an error
        ConnectionLost,  // libpq reports the connection bad: the session is gone
        ConnectFailed,   // a new connection could not be opened
        PoolTimedOut,    // no pooled connection within the acquire time-out
        Cancelled,       // the caller's token fired while waiting for a connection
        Decode,          // a value of the reply could not be read
    };

    PgError(Kind kind, std::string message, std::string sqlstate = {})
        : std::runtime_error(std::move(message)), kind_(kind), sqlstate_(std::move(sqlstate)) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    Kind kind_;
    std::string sqlstate_;
};

}  // namespace zentrova::infrastructure::database
