/*
 * Runs one streaming HTTP call for the provider clients and turns what goes wrong into a
 * CompletionError with the request's secrets cut out. Bytes from the transfer go to a reader for
 * the chosen body format, which hands each event to the client's handler. An exception in the
 * handler is stored, the transfer is told to stop, and the exception is raised again once the
 * transfer has returned. The smaller helpers parse events and tool arguments and find the message
 * in an error body.
 */
#include "infrastructure/ai/providers/streaming_call.hpp"

#include "base/nesting_depth.hpp"

#include <fmt/format.h>

namespace zentrova::infrastructure::ai::providers {

// The secrets come from the request itself, so a client that sends a key must have put it in
// request.secrets.
void fail_redacted(const http::ProviderRequest& request, const std::string& description) {
    throw CompletionError(http::redact(description, request.secrets));
}

// The reason is the provider's own text, so at most 100 bytes of it are quoted.
void fail_cut_short(const http::ProviderRequest& request, const std::string& reason) {
    fail_redacted(request, fmt::format("the model stopped before finishing its answer ({})", reason.substr(0, 100)));
}

// Understands {"error": "text"} and {"error": {"message": "text"}}. Anything else gives an empty
// string, which callers take as the sign to use their own wording.
std::string error_message_of(const Json& body) {
    if (!body.is_object()) return {};
    auto it = body.find("error");
    if (it == body.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        auto m = it->find("message");
        if (m != it->end() && m->is_string()) return m->get<std::string>();
    }
    return {};
}

namespace {

constexpr std::size_t kQuotedEventBytes = 200;
constexpr std::size_t kQuotedBodyBytes = 500;

// A failure that quotes the provider's own text. The text is quoted only once the keys are
// cut out of it: cut short first, a key that straddles the end would no longer be found
// whole, and its first part would be shown.
class QuotingError : public CompletionError {
public:
    // The base class is built first, from copies, and only then are lead and text moved into the
    // members. what() holds the text before redaction; rethrow_redacted replaces it.
    QuotingError(std::string lead, std::string text)
        : CompletionError(lead + text.substr(0, kQuotedEventBytes)), lead_(std::move(lead)), text_(std::move(text)) {}
    std::string redacted(const std::vector<std::string>& secrets) const {
        return lead_ + http::redact(text_, secrets).substr(0, kQuotedEventBytes);
    }

private:
    std::string lead_;
    std::string text_;
};

}  // namespace

Json parse_event_json(const std::string& data) {
    // A provider's event nested without bound would overflow the stack when it is walked.
    if (base::nested_deeper_than(data))
        throw CompletionError(fmt::format("the provider sent an unreadable event: {}", base::kNestedTooDeeply));
    try {
        return Json::parse(data);
    } catch (const Json::parse_error&) {
        throw QuotingError("the provider sent an unreadable event: ", data);
    }
}

// Does not report bad input: empty text, text nested too deeply, text that fails to parse and JSON
// that is not an object, such as [1], all give {}.
Json arguments_object(const std::string& arguments) {
    if (arguments.empty() || base::nested_deeper_than(arguments)) return Json::object();
    try {
        Json parsed = Json::parse(arguments);
        if (parsed.is_object()) return parsed;
    } catch (const Json::parse_error&) {
    }
    return Json::object();
}

namespace {

// QuotingError has to be caught before its base class, or its full text would be lost and only the
// shortened what() redacted. Exceptions of other types, such as one thrown by a piece handler,
// pass through unchanged.
[[noreturn]] void rethrow_redacted(const http::ProviderRequest& request, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuotingError& error) {
        throw CompletionError(error.redacted(request.secrets));
    } catch (const CompletionError& error) {
        fail_redacted(request, error.what());
    }
}

}  // namespace

bool run_streaming_call(const http::ProviderRequest& request, const http::StreamLimits& limits, BodyFormat format,
                        const EventHandler& on_event) {
    // Events are handled inside the transfer; an exception there must not cross libcurl.
    std::exception_ptr failure;
    auto guarded = [&](const std::string& event, const std::string& data) {
        try {
            return on_event(event, data);
        } catch (const Json::exception&) {
            // An event of the wrong shape (an array, a string where an object belongs).
            failure = std::make_exception_ptr(QuotingError("the provider sent an unexpected event: ", data));
            return false;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    };
    // Both readers are set up, but only the one matching format is fed and finished.
    http::SseReader sse([&](const http::ServerSentEvent& e) { return guarded(e.event, e.data); });
    http::NdjsonReader lines([&](std::string_view line) { return guarded("", std::string(line)); });

    http::StreamOutcome outcome;
    try {
        outcome = http::stream_request(request, limits, [&](std::string_view bytes) {
            return format == BodyFormat::ServerSentEvents ? sse.feed(bytes) : lines.feed(bytes);
        });
    } catch (const http::ProviderHttpError& error) {
        // A stored failure is the cause and goes first; the HTTP error may only be a result of the
        // handler having ended the transfer.
        if (failure) rethrow_redacted(request, failure);
        fail_redacted(request, error.what());
    }
    // Must come before the stopped test: a failing handler also returns false, and its error would
    // otherwise pass for a stop the caller asked for.
    if (failure) rethrow_redacted(request, failure);
    if (outcome.stopped) return true;
    if (outcome.status < 200 || outcome.status >= 300) {
        std::string message;
        // An error body need not be JSON; if it does not parse, message stays empty and the raw
        // body is quoted below, redacted before it is shortened.
        try {
            message = error_message_of(Json::parse(outcome.error_body));
        } catch (const Json::parse_error&) {
        }
        if (message.empty())
            message = outcome.error_body.empty() ? "no details"
                                                 : http::redact(outcome.error_body, request.secrets).substr(0, kQuotedBodyBytes);
        fail_redacted(request, fmt::format("HTTP {}: {}", outcome.status, message));
    }
    // Finishing the reader can still run the handler, so its answer counts as a stop and failure
    // is tested once more.
    bool stopped = !(format == BodyFormat::ServerSentEvents ? sse.finish() : lines.finish());
    if (failure) rethrow_redacted(request, failure);
    return stopped;
}

}  // namespace zentrova::infrastructure::ai::providers
