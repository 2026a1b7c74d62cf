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

// The driver's message, except that a socket read that timed out reads as no_answer_message
// of answer_timeout(), and a server selection that gave up because the server no longer
// answers as no_answer_message of selection_timeout(): the driver's own wording ("Failed
// to read 4 bytes: socket error or timeout") names neither the server nor the bound.
std::string error_text(const bson_error_t& error);

}  // namespace zentrova::infrastructure::database::mongodb
