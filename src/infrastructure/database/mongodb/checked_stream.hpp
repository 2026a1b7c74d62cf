// The streams libmongoc's application connections run on, made by our own initiator.
//
// Each connection is a socket of ours (mongo_socket_stream.hpp), TLS over it where the URL
// asks, and on top a stream that checks each reply whole (wire_reply_check.hpp) before the
// read that completes it returns, so libmongoc parses none that fails: a garbled reply fails
// that connection, and the call on it, instead of aborting the program. libmongoc reads a
// reply's length, then the rest into a buffer of its own; the rest is read into that buffer
// and checked there, so a reply is held once. Other reads are served from whole messages
// read and checked ahead.
//
// What ended a connection's read (the server closing it, a reply cut short or malformed, the
// socket time-out, a Stop) is noted for the thread that read, since libmongoc's own error
// says only "socket error or timeout" for all of them; error_text (mongo_errors.hpp) words it.
#pragma once

#include "infrastructure/database/mongodb/mongo_socket_stream.hpp"

#include <mongoc/mongoc.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::infrastructure::database::mongodb {

// Why the last read or write of an application connection on this thread failed.
struct StreamFault {
    enum class Kind { Closed, Cut, Malformed, TimedOut, Stopped, Failed };
    Kind kind;
    std::string detail;  // Cut: bytes seen of how many; Malformed: what; Failed: the system's word
};

// The fault noted since the last clear on this thread, if any.
std::optional<StreamFault> stream_fault();
void clear_stream_fault();

// What a call whose connection a Stop shut down fails with: the text the page reads as
// cancelled.
inline constexpr const char* kStoppedCallText = "canceling statement due to user request";

// What the initiator needs of one client; lives as long as the client (the pool keeps it).
struct StreamContext {
    mongoc_client_t* client = nullptr;
    const mongoc_uri_t* uri = nullptr;
    std::shared_ptr<ClientSockets> sockets;
    bool tls = false;
    mongoc_ssl_opt_t ssl{};
    // The strings `ssl` points into.
    std::string pem_file, pem_password, ca_file;
};

// Fills the TLS part of `context` from the URL's options.
void read_tls_options(const mongoc_uri_t* uri, StreamContext& context);

// A mongoc_stream_initiator_t; `user_data` is the client's StreamContext.
mongoc_stream_t* open_checked_stream(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                                     bson_error_t* error);

}  // namespace zentrova::infrastructure::database::mongodb
