// Bounds what connections that are not carrying a request can hold of the loopback server.
//
// Anyone on the machine can connect to a loopback port, and libsoup keeps each connection,
// with its file descriptor, for as long as its peer takes to send a request, and a kept-alive
// one for as long as the peer leaves it idle. A local process opening thousands of them would
// use up the process's descriptors: the page could then not connect, no database connection
// could be opened, and GLib aborts the program when it cannot make its wake-up pipes. So a
// connection counts as waiting from its accept, and again once it has answered a request and
// is kept alive (the server's own answers close their connection, see server.cpp), until a
// request of it has been read whole; and
// - at most `max_waiting` connections wait at once: one more ends the one that has waited
//   longest (the page's requests arrive whole at once and are read before they grow old, while
//   a flood's are ended as it goes on);
// - a connection that waits `timeout` is ended, however slowly its request trickles in.
// A connection serving a request that has been read (a page fetch, the bridge's WebSocket)
// is not bounded here.
//
// Threading: construct, use and destroy on the server's main context.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <unordered_map>

namespace zentrova::platform {

class WaitingConnections {
public:
    struct Limits {
        std::size_t max_waiting = 64;
        std::chrono::milliseconds timeout{10000};
    };

    WaitingConnections(SoupServer* server, Limits limits);
    ~WaitingConnections();
    WaitingConnections(const WaitingConnections&) = delete;
    WaitingConnections& operator=(const WaitingConnections&) = delete;

private:
    struct Waiting {
        GSocket* socket;
        gint64 since_us;
    };

    static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer self);
    static void on_request_read(SoupServer*, SoupServerMessage* message, gpointer self);
    static void on_request_done(SoupServer*, SoupServerMessage* message, gpointer self);
    static void on_socket_gone(gpointer self, GObject* socket);
    static gboolean on_deadline(gpointer self);

    void wait(GSocket* socket);
    void stop_waiting(GSocket* socket);
    void forget(GSocket* socket);
    void end_longest_waiting();
    void schedule_deadline();
    gint64 timeout_us() const;

    SoupServer* server_;
    Limits limits_;
    GMainContext* context_;
    gulong handlers_[4] = {};
    // Set for the longest waiting connection's deadline while any waits.
    GSource* deadline_ = nullptr;
    // Longest waiting first.
    std::list<Waiting> order_;
    std::unordered_map<GSocket*, std::list<Waiting>::iterator> places_;
};

}  // namespace zentrova::platform
