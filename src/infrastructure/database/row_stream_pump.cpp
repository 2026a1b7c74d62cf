/*
 * Turns a blocking source of rows into one first result and a series of chunks, all on the calling
 * thread. pump_stream builds a Pump for a single run, whose loop pulls an event, hands rows to
 * accept and closes the stream through finish. The first-result slot doubles as the phase marker:
 * while it holds a sender, rows collect for the first result, and once it is emptied they go to
 * the chunk buffer.
 */
#include "infrastructure/database/row_stream_pump.hpp"

#include <memory>
#include <utility>

namespace zentrova::infrastructure::database {

using domain::entities::Column;
using domain::entities::QueryResult;
using domain::entities::Row;
using domain::entities::RowKeys;
using domain::entities::StreamChunk;

namespace {

// Clamped at zero: a negative difference cast to unsigned would be huge and pass the first_ms test
// at once.
std::uint64_t elapsed_ms(StreamTime::time_point from, StreamTime::time_point to) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The text a cancelled stream ends with, the one PostgreSQL itself gives a cancelled statement.
constexpr const char* kCancelledStreamText = "canceling statement due to user request";

// The done chunk names the failure that cut the stream short.
template <class Chunk>
void set_chunk_error(Chunk& chunk, std::optional<std::string> error) {
    chunk.error = std::move(error);
}

class Pump {
public:
    Pump(StreamRowSource& source, const StreamOptions& options, FirstResultSlot& first,
         base::Sender<StreamChunk>& chunks)
        : source_(source), options_(options), first_(first), chunks_(chunks) {
        // The cap limits only the memory taken up front; a larger first_rows still fills by
        // growth.
        first_buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(options.first_rows, 100000)));
    }

    StreamOutcome run(const std::function<void()>& on_cancelled) {
        last_flush_ = options_.clock();
        for (;;) {
            auto event = source_.next();
            switch (event.kind) {
            case StreamRowSource::Event::Kind::Row:
                if (!accept(std::move(event.row))) return outcome(StreamOutcome::End::ChannelClosed);
                break;
            case StreamRowSource::Event::Kind::End:
                finish();
                return outcome(StreamOutcome::End::Finished);
            case StreamRowSource::Event::Kind::Cancelled:
                if (on_cancelled) on_cancelled();
                // Said on the done chunk too, so that a page still listening (a pre-empted
                // tab, a Stop) learns the rows it has are not the whole result.
                finish(std::string(kCancelledStreamText));
                return outcome(StreamOutcome::End::Cancelled);
            case StreamRowSource::Event::Kind::Failed: {
                // While the slot is still full, finish must not run: it would send the buffered
                // rows as a first result and use up the sender the caller needs to retry or
                // report.
                bool first_sent = !first_;
                if (first_sent) finish(stream_error_text(event.error));
                auto result = outcome(StreamOutcome::End::Failed);
                result.error = event.error;
                result.first_sent = first_sent;
                return result;
            }
            }
        }
    }

private:
    StreamOutcome outcome(StreamOutcome::End end) const {
        StreamOutcome out;
        out.end = end;
        out.first_sent = !first_;
        out.total_rows = total_;
        return out;
    }

    // False when the chunk channel has closed: the stream ends quietly.
    bool accept(Row row) {
        // Columns are read once, and every later chunk shares the same keys object instead of
        // copying the names.
        if (!keys_) {
            columns_ = source_.columns();
            keys_ = RowKeys::shared(columns_);
        }
        ++total_;
        auto now = options_.clock();
        if (first_) {
            if (!first_row_at_) first_row_at_ = now;
            first_buffer_.push_back(std::move(row));
            // With first_rows 50 and first_ms 100, rows arriving at 0, 40 and 130 ms go out
            // together on the third, as 130 passes the limit.
            if (first_buffer_.size() >= options_.first_rows ||
                elapsed_ms(*first_row_at_, now) >= options_.first_ms) {
                send_first(now);
                // Without this restart the interval would still count from the start of the run,
                // and after a slow first result the next row would leave as a chunk of its own.
                last_flush_ = now;
            }
            return true;
        }
        // Allocated only when a row follows the first result, so a short result never pays for
        // this buffer.
        if (chunk_buffer_.capacity() == 0) chunk_buffer_.reserve(std::min(row_limit_, kStreamBufferReserve));
        chunk_buffer_.push_back(std::move(row));
        bool full = chunk_buffer_.size() >= row_limit_;
        if (!full && now - last_flush_ < kStreamFlushInterval) return true;

        StreamChunk chunk;
        chunk.keys = keys_;
        chunk.rows = std::move(chunk_buffer_);
        chunk_buffer_ = {};
        chunk_buffer_.reserve(std::min(row_limit_, kStreamBufferReserve));
        chunk.chunk_index = chunks_sent_;
        chunk.total_rows_so_far = total_;
        chunk.done = false;
        if (!chunks_.send(std::move(chunk))) return false;
        ++chunks_sent_;
        last_flush_ = now;
        // Chunks sent on time count too: after one partial chunk, a full one of 500 makes two
        // sent, and the limit goes from 500 to 2000.
        if (full) row_limit_ = stream_row_limit(chunks_sent_);
        return true;
    }

    void send_first(StreamTime::time_point now) {
        QueryResult result;
        result.columns = columns_;
        result.rows = std::move(first_buffer_);
        first_buffer_ = {};
        // The source's own count is asked for only when no row arrived, which happens only on the
        // way through finish.
        result.affected_rows = total_ == 0 ? source_.command_rows().value_or(0) : total_;
        result.execution_time_ms = elapsed_ms(options_.start, now);
        result.query = options_.query;
        auto sender = std::move(*first_);
        // Emptied before the send, so the first result counts as sent even if its receiver has
        // gone.
        first_.reset();
        sender.send(std::move(result));  // a receiver that went away is no reason to stop
    }

    // If the first result is still pending it takes all the rows, and the done chunk follows empty
    // with index 0; otherwise the done chunk carries the unsent remainder.
    void finish(std::optional<std::string> error = std::nullopt) {
        if (first_) send_first(options_.clock());
        StreamChunk last;
        last.keys = keys_;
        last.rows = std::move(chunk_buffer_);
        last.chunk_index = chunks_sent_;
        last.total_rows_so_far = total_;
        last.done = true;
        set_chunk_error(last, std::move(error));
        chunks_.send(std::move(last));
    }

    StreamRowSource& source_;
    const StreamOptions& options_;
    FirstResultSlot& first_;
    base::Sender<StreamChunk>& chunks_;

    std::vector<Column> columns_;
    std::shared_ptr<const RowKeys> keys_;
    std::vector<Row> first_buffer_;
    std::vector<Row> chunk_buffer_;
    std::optional<StreamTime::time_point> first_row_at_;
    StreamTime::time_point last_flush_;
    std::uint32_t chunks_sent_ = 0;
    std::size_t row_limit_ = STREAM_BATCH_SIZES[0];
    // Includes the rows of the first result, and so do the totals in the chunks.
    std::uint64_t total_ = 0;
};

}  // namespace

// Gives 500 for 0, 10000 for 4 and 20000 from 5 on.
std::size_t stream_row_limit(std::uint32_t chunks_sent) {
    return chunks_sent < STREAM_BATCH_SIZES.size() ? STREAM_BATCH_SIZES[chunks_sent] : kStreamLargestBatch;
}

StreamOutcome pump_stream(StreamRowSource& source, const StreamOptions& options, FirstResultSlot& first,
                          base::Sender<StreamChunk>& chunks, const std::function<void()>& on_cancelled) {
    return Pump(source, options, first, chunks).run(on_cancelled);
}

// The pointer must not be null, since rethrowing a null one is undefined; a source reporting
// Failed has to set its error.
std::string stream_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace zentrova::infrastructure::database
