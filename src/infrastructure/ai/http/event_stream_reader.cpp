/*
 * Cuts streamed bodies into events or lines, wherever the reads happen to split them. Both readers
 * keep an unfinished line between feeds, and the event reader also gathers fields until a blank
 * line. Call finish after the last feed, or an unfinished last line is lost. A false from the
 * handler travels back to feed, which drops the rest of its bytes.
 */
#include "infrastructure/ai/http/event_stream_reader.hpp"

namespace zentrova::infrastructure::ai::http {

namespace {
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
}

bool SseReader::feed(std::string_view bytes) {
    if (started_) return consume(bytes);
    head_.append(bytes);
    // EF BB alone may still become the mark, so it waits for the next read; a first byte "d"
    // settles the question at once.
    if (head_.size() < kByteOrderMark.size() && kByteOrderMark.substr(0, head_.size()) == head_) return true;
    started_ = true;
    std::string head = std::move(head_);
    head_.clear();
    std::string_view rest = head;
    if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
    return consume(rest);
}

bool SseReader::consume(std::string_view bytes) {
    for (char c : bytes) {
        // A CR ends its line without waiting for what follows. The flag outlasts the call, so a CR
        // LF split between two reads does not give a blank line that would dispatch the event
        // early.
        if (skip_lf_) {
            skip_lf_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            skip_lf_ = c == '\r';
            std::string text = std::move(pending_);
            pending_.clear();
            if (!line(text)) return false;
            continue;
        }
        pending_.push_back(c);
    }
    return true;
}

bool SseReader::finish() {
    if (!started_) {
        // A stream shorter than a byte order mark: what came is text, not a mark.
        started_ = true;
        std::string head = std::move(head_);
        head_.clear();
        if (!consume(head)) return false;
    }
    if (!pending_.empty()) {
        std::string text = std::move(pending_);
        pending_.clear();
        if (!line(text)) return false;
    }
    return dispatch();
}

bool SseReader::line(std::string_view text) {
    if (text.empty()) return dispatch();
    if (text.front() == ':') return true;
    std::string_view field = text;
    std::string_view value;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        // The flag decides, not the text: an empty "data:" line followed by "data: x" must give a
        // line feed and then x.
        if (has_data_) current_.data.push_back('\n');
        current_.data.append(value);
        has_data_ = true;
    } else if (field == "event") {
        current_.event = std::string(value);
    }
    return true;
}

bool SseReader::dispatch() {
    if (!has_data_) {
        // Drops an event name that came without data, so it does not stick to the next event.
        current_ = {};
        return true;
    }
    ServerSentEvent event = std::move(current_);
    current_ = {};
    has_data_ = false;
    return handler_(event);
}

bool NdjsonReader::feed(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so a cut at LF cannot split
        // one.
        pending_.append(bytes.substr(start, i - start));
        std::string text = std::move(pending_);
        pending_.clear();
        start = i + 1;
        if (!emit(text)) return false;
    }
    pending_.append(bytes.substr(start));
    return true;
}

bool NdjsonReader::finish() {
    std::string text = std::move(pending_);
    pending_.clear();
    // With nothing pending this is a blank line, and the handler is not called.
    return emit(text);
}

bool NdjsonReader::emit(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    bool blank = true;
    for (char c : text)
        if (c != ' ' && c != '\t') blank = false;
    if (blank) return true;
    return handler_(text);
}

}  // namespace zentrova::infrastructure::ai::http
