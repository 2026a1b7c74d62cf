#include "infrastructure/database/mongodb/mongo_errors.hpp"

#include "base/peer_timeout.hpp"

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

std::string error_text(const bson_error_t& error) {
    std::string_view text = error.message;
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    const bool timed_out = has("timeout") || has("timed out");
    if (timed_out && error.domain == MONGOC_ERROR_STREAM) return no_answer_message(answer_timeout());
    // A selection that expired names the last failure of the server in brackets ("[connection
    // refused calling hello ...]"); without one, or with a time-out there, the server took
    // the connection and then said nothing.
    const bool expired_silently = has("expired") && !has("[");
    if ((timed_out || expired_silently) && error.domain == MONGOC_ERROR_SERVER_SELECTION)
        return no_answer_message(selection_timeout());
    return std::string(text);
}

}  // namespace zentrova::infrastructure::database::mongodb
