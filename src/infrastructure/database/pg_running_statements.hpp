// The sessions that run a statement whose process id went to a caller, by that id, so that a
// cancel reaches them with the session's own cancel key: a request libpq sends on a short
// connection of its own, which needs no free pooled session (there may be none, and the
// server's connection limit may allow no other) and is not refused by a role the session
// was switched to. An id is known only while its statement runs: the session of one that has
// ended may already run another caller's statement, which a cancel must not reach.
//
// A statement that a cancel was asked for and that has still not ended a grace later (its
// server froze, or hangs) has its session given up: the socket is shut down under the caller
// waiting on it, who then fails at once, and Registration::abandoned() tells it why. Without
// that the caller, its worker and its session would wait for the server however often the
// statement was stopped. A session that receives nothing at all for a second after the cancel
// is given up then: a statement the cancel reached answers at once, so the host has stopped
// answering, or the session is out of step with its server (a garbled reply leaves libpq
// waiting for bytes the idle server will never send).
#pragma once

#include "infrastructure/database/pg_handles.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zentrova::infrastructure::database {

// What a statement whose session was given up after its cancel fails with: it begins with the
// text the server gives a cancelled statement, which the page reads as cancelled (and which is
// no lost session that a read would be run again for), and says what is not known: the server
// never said the statement ended, and one that changes data may still do so when it answers.
inline constexpr const char* kGivenUpAfterCancelText =
    "canceling statement due to user request: the server did not end it after the cancel, so its session "
    "was closed; a statement that changes data may still take effect there";

class PgRunningStatements {
    struct Shared;

public:
    // Known from construction until destruction.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        // The statement's session was given up: it had not ended the grace after its cancel.
        bool abandoned() const { return abandoned_ && abandoned_->load(); }

    private:
        friend class PgRunningStatements;
        Registration(std::shared_ptr<Shared> owner, std::int32_t pid, std::uint64_t serial,
                     std::shared_ptr<std::atomic<bool>> abandoned)
            : owner_(std::move(owner)), pid_(pid), serial_(serial), abandoned_(std::move(abandoned)) {}
        void release();

        std::shared_ptr<Shared> owner_;
        std::int32_t pid_ = 0;
        std::uint64_t serial_ = 0;
        std::shared_ptr<std::atomic<bool>> abandoned_;
    };

    PgRunningStatements();

    // Throws PgError when libpq cannot give the session's cancel key.
    Registration add(std::int32_t pid, PGconn* conn);

    // None when no statement of that id runs; otherwise whether the request went out. Throws
    // PgError with libpq's reason when it could not be sent.
    //
    // A request waits until the server has taken it, and a server that stopped answering never
    // does: while one request for a statement is on its way, a further one for it (the run asks
    // again until its statement ends, each Stop asks once more) is not sent, and answers true at
    // once, instead of holding a thread and a socket of its own until the server answers.
    std::optional<bool> cancel(std::int32_t pid);

    // How long a statement may go on after its first cancel request (10 s; tests shorten it).
    void set_cancel_grace(std::chrono::milliseconds grace);

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zentrova::infrastructure::database
