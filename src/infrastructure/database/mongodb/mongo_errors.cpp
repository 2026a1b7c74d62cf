#include "infrastructure/database/mongodb/mongo_errors.hpp"

#include "base/peer_timeout.hpp"
#include "infrastructure/database/mongodb/checked_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

std::chrono::milliseconds answer_timeout() { return base::peer_answer_timeout(); }

std::chrono::milliseconds selection_timeout() {
    return std::min<std::chrono::milliseconds>(answer_timeout(), std::chrono::seconds(10));
}

std::string no_answer_message(std::chrono::milliseconds bound) {
    return fmt::format("MongoDB did not answer within {:g} s", static_cast<double>(bound.count()) / 1000.0);
}

namespace {

std::string fault_text(const StreamFault& fault) {
    switch (fault.kind) {
    case StreamFault::Kind::Closed:
        return "MongoDB closed the connection without answering";
    case StreamFault::Kind::Cut:
        return fmt::format("MongoDB's reply was cut short: the connection closed after {}", fault.detail);
    case StreamFault::Kind::Malformed:
        return fmt::format("MongoDB sent a malformed reply ({}); the connection was closed", fault.detail);
    case StreamFault::Kind::TimedOut:
        return no_answer_message(answer_timeout());
    case StreamFault::Kind::Stopped:
        return kStoppedCallText;
    case StreamFault::Kind::Failed:
        break;
    }
    return fmt::format("The connection to MongoDB failed: {}", fault.detail);
}

}  // namespace

std::string error_text(const bson_error_t& error) {
    std::string_view text = error.message;
    // The server's own refusals are its words. Anything else that failed while a connection
    // of this thread's call had just failed is that failure, which libmongoc words the same
    // ("socket error or timeout") whatever it was.
    const bool server_said = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN ||
                             error.domain == MONGOC_ERROR_QUERY;
    if (!server_said)
        if (auto fault = stream_fault()) return fault_text(*fault);
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    const bool timed_out = has("timeout") || has("timed out");
    // "socket error or timeout" of a call's own connection says neither (its stream said
    // which above); the selection's text below is the monitor's, which times out only.
    if (timed_out && !has("error or timeout") && error.domain == MONGOC_ERROR_STREAM)
        return no_answer_message(answer_timeout());
    // A selection that expired names the last failure of the server in brackets ("[connection
    // refused calling hello ...]"); without one, or with a time-out there, the server took
    // the connection and then said nothing.
    const bool expired_silently = has("expired") && !has("[");
    if ((timed_out || expired_silently) && error.domain == MONGOC_ERROR_SERVER_SELECTION)
        return no_answer_message(selection_timeout());
    return std::string(text);
}

}  // namespace zentrova::infrastructure::database::mongodb
