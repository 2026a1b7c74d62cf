// The streams libmongoc's application connections run on, made by our own initiator.
//
// Each connection is a socket of ours (so that a Stop can shut it down under the call that
// waits on it), TLS over it where the URL asks, and on top a stream that reads each reply
// whole and checks it (wire_reply_check.hpp) before libmongoc sees a byte of it: a garbled
// reply fails that connection, and the call on it, instead of aborting the program.
//
// What ended a connection's read (the server closing it, a reply cut short or malformed, the
// socket time-out, a Stop) is noted for the thread that read, since libmongoc's own error
// says only "socket error or timeout" for all of them; error_text (mongo_errors.hpp) words it.
#pragma once

#include <mongoc/mongoc.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// The sockets of one pooled client, so that a Stop can end what its call waits on.
//
// A Stop must not reach past its call: a socket shut down while the call is between two
// round trips would still be the client's connection when the next caller leases it, and
// that caller's first command would fail on it. So only a socket that is reading or writing
// for the call at that moment is shut down; the others stay, and the call's next read or
// write on any of them fails at once instead, until the lease ends and allow() is called.
class ClientSockets {
public:
    // Marks the client's call stopped and shuts down the socket it waits on, if any.
    void stop();
    void allow();
    bool stopped() const;

    // For the sockets themselves. begin() (a read, a write or the connect starts on `fd`) is
    // refused (false) once stopped; end() ends it.
    void add(int fd);
    void remove_and_close(int fd);
    bool begin(int fd);
    void end(int fd);

private:
    mutable std::mutex mutex_;
    std::set<int> sockets_;
    std::set<int> busy_;
    bool stopped_ = false;
};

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
