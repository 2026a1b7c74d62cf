// Driver errors as the user reads them.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

// How long a command waits for a server that stopped answering; the socket time-out of
// every client.
std::chrono::milliseconds answer_timeout();

// How long connecting and finding a usable server may take: 10 s (the bound of a
// connection test), or the answer time-out when that is shorter.
std::chrono::milliseconds selection_timeout();

// "MongoDB did not answer within 30 s" for that bound.
std::string no_answer_message(std::chrono::milliseconds bound);

// The driver's message, except where it does not say what happened. A failure of the call's
// connection says what ended it (checked_stream.hpp): "MongoDB closed the connection without
// answering", a reply cut short or malformed, the time-out as no_answer_message of
// answer_timeout(), a Stop as kStoppedCallText; libmongoc's own wording ("Failed to read 4
// bytes: socket error or timeout") is the same for all of them. A server selection that
// gave up because the server no longer answers reads as no_answer_message of
// selection_timeout(). A command the server refused keeps the server's text.
std::string error_text(const bson_error_t& error);

}  // namespace zentrova::infrastructure::database::mongodb
