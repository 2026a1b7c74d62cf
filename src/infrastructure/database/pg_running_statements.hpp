// The sessions that run a statement whose process id went to a caller, by that id, so that a
// cancel reaches them with the session's own cancel key: a request libpq sends on a short
// connection of its own, which needs no free pooled session (there may be none, and the
// server's connection limit may allow no other) and is not refused by a role the session
// was switched to. An id is known only while its statement runs: the session of one that has
// ended may already run another caller's statement, which a cancel must not reach.
#pragma once

#include "infrastructure/database/pg_handles.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zentrova::infrastructure::database {

class PgRunningStatements {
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

    private:
        friend class PgRunningStatements;
        Registration(PgRunningStatements* owner, std::int32_t pid, std::uint64_t serial)
            : owner_(owner), pid_(pid), serial_(serial) {}
        void release();

        PgRunningStatements* owner_ = nullptr;
        std::int32_t pid_ = 0;
        std::uint64_t serial_ = 0;
    };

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

private:
    struct Entry {
        std::uint64_t serial;
        std::shared_ptr<PGcancel> cancel;
        // A request for this statement is on its way.
        std::shared_ptr<std::atomic<bool>> asking;
    };
    void remove(std::int32_t pid, std::uint64_t serial);

    std::mutex mutex_;
    std::uint64_t next_serial_ = 0;
    std::unordered_map<std::int32_t, Entry> running_;
};

}  // namespace zentrova::infrastructure::database
