// Incremental readers of the two streaming bodies the providers send: server-sent events
// (OpenAI, Anthropic, Gemini, DeepSeek) and newline-delimited JSON (the local server). Bytes
// go in as the network delivers them; whole events come out, so a provider's piece split
// across reads, or inside a UTF-8 character, is still one event.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai::http {

struct ServerSentEvent {
    std::string event;  // the "event:" field, empty when none was given
    std::string data;   // "data:" lines joined with line feeds
};

// Lines end in LF, CR LF or CR; lines starting with ":" are comments; one space after the
// field's colon is dropped; a blank line dispatches the event (one without data is not one);
// a byte order mark that opens the stream is skipped.
class SseReader {
public:
    // Returns false from the callback to stop: feed then returns false too.
    using Handler = std::function<bool(const ServerSentEvent&)>;
    explicit SseReader(Handler handler) : handler_(std::move(handler)) {}
    bool feed(std::string_view bytes);
    // The body ended: an event not closed by a blank line is still dispatched.
    bool finish();

private:
    bool consume(std::string_view bytes);
    bool line(std::string_view text);
    bool dispatch();

    Handler handler_;
    // The stream's first bytes, held until they show whether they are a byte order mark.
    std::string head_;
    bool started_ = false;
    std::string pending_;
    bool skip_lf_ = false;
    ServerSentEvent current_;
    bool has_data_ = false;
};

// One JSON text per line; CR before the LF and blank lines are ignored.
class NdjsonReader {
public:
    using Handler = std::function<bool(std::string_view line)>;
    explicit NdjsonReader(Handler handler) : handler_(std::move(handler)) {}
    bool feed(std::string_view bytes);
    bool finish();

private:
    bool emit(std::string_view line);
    Handler handler_;
    std::string pending_;
};

}  // namespace zentrova::infrastructure::ai::http
