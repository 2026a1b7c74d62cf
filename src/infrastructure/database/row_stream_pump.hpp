// The chunking of a streamed result, apart from where its rows come from (a PostgreSQL
// session in single-row mode, a stepped SQLite statement).
//
// Rows arrive one by one from a StreamRowSource. The first ones go out as the stream's
// first result, once `first_rows` are held or when a row arrives `first_ms` or more after
// the first row (or at the end, with every row, when the statement ends sooner). Later rows
// go out in chunks: a chunk is sent when it holds its row limit, or when a row arrives
// 200 ms or more after the last send. The limit starts at 500 and, after each full chunk,
// becomes STREAM_BATCH_SIZES[number of chunks sent so far], or 20000 past the table. The
// last chunk is marked done. A failure after the first result ends the stream with a done
// chunk that carries the error text, so the page can tell the result is incomplete.
//
// Time is read only when a row arrives, from an injectable clock.
#pragma once

#include "domain/entities/query_result.hpp"
#include "domain/repositories/database_repository.hpp"
#include "base/runtime.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::infrastructure::database {

using StreamTime = std::chrono::steady_clock;

inline constexpr std::array<std::size_t, 5> STREAM_BATCH_SIZES = {500, 1000, 2000, 5000, 10000};
inline constexpr std::size_t kStreamLargestBatch = 20000;
// Chunk buffers never reserve more than this, whatever the row limit.
inline constexpr std::size_t kStreamBufferReserve = 5000;
inline constexpr std::chrono::milliseconds kStreamFlushInterval{200};

// The row limit after a full chunk, when `chunks_sent` chunks (full or not) have gone out.
std::size_t stream_row_limit(std::uint32_t chunks_sent);

// The text a stream's failure is reported with.
std::string stream_error_text(const std::exception_ptr& error);

class StreamRowSource {
public:
    struct Event {
        enum class Kind { Row, End, Cancelled, Failed };
        Kind kind = Kind::End;
        domain::entities::Row row;
        std::exception_ptr error;
    };

    virtual ~StreamRowSource() = default;
    // The statement's columns; read when the first row has arrived.
    virtual const std::vector<domain::entities::Column>& columns() const = 0;
    // Blocks until the next row, the end, the cancellation token firing, or a failure.
    virtual Event next() = 0;
    // The rows a statement without a result set reports it wrote (SELECT ... INTO, a plain
    // UPDATE), once it has ended; none when it returned rows or did not say.
    virtual std::optional<std::uint64_t> command_rows() const { return std::nullopt; }
};

using StreamClock = std::function<StreamTime::time_point()>;
using FirstResultSlot = std::optional<base::OneshotSender<domain::repositories::StreamFirstResult>>;

struct StreamOptions {
    std::string query;
    std::uint64_t first_rows = 50;
    std::uint64_t first_ms = 100;
    StreamTime::time_point start;  // executionTimeMs of the first result counts from here
    StreamClock clock;
};

struct StreamOutcome {
    enum class End { Finished, Cancelled, ChannelClosed, Failed };
    End end = End::Finished;
    std::exception_ptr error;  // Failed only
    bool first_sent = false;   // the first result had gone out before the end
    std::uint64_t total_rows = 0;
};

// Reads `source` to its end and sends as described above. `first` is emptied when the first
// result goes out. On a failure before the first result nothing is sent (the caller may
// retry or report it). `on_cancelled` runs when the source reports cancellation, before the
// first result (if pending) and the done chunk go out.
StreamOutcome pump_stream(StreamRowSource& source, const StreamOptions& options, FirstResultSlot& first,
                          base::Sender<domain::entities::StreamChunk>& chunks,
                          const std::function<void()>& on_cancelled = {});

}  // namespace zentrova::infrastructure::database
