#include "platform/waiting_connections.hpp"

#include <algorithm>

namespace zentrova::platform {

WaitingConnections::WaitingConnections(SoupServer* server, Limits limits)
    : server_(server), limits_(limits), context_(g_main_context_ref_thread_default()) {
    handlers_[0] = g_signal_connect(server, "request-started", G_CALLBACK(&WaitingConnections::on_request_started), this);
    handlers_[1] = g_signal_connect(server, "request-read", G_CALLBACK(&WaitingConnections::on_request_read), this);
    handlers_[2] = g_signal_connect(server, "request-finished", G_CALLBACK(&WaitingConnections::on_request_done), this);
    handlers_[3] = g_signal_connect(server, "request-aborted", G_CALLBACK(&WaitingConnections::on_request_done), this);
}

WaitingConnections::~WaitingConnections() {
    for (gulong handler : handlers_) g_signal_handler_disconnect(server_, handler);
    for (const Waiting& waiting : order_)
        g_object_weak_unref(G_OBJECT(waiting.socket), &WaitingConnections::on_socket_gone, this);
    if (deadline_) {
        g_source_destroy(deadline_);
        g_source_unref(deadline_);
    }
    g_main_context_unref(context_);
}

// Emitted on accept and, on a kept-alive connection, when the next request's first bytes come.
void WaitingConnections::on_request_started(SoupServer*, SoupServerMessage* message, gpointer self) {
    if (GSocket* socket = soup_server_message_get_socket(message)) static_cast<WaitingConnections*>(self)->wait(socket);
}

void WaitingConnections::on_request_read(SoupServer*, SoupServerMessage* message, gpointer self) {
    if (GSocket* socket = soup_server_message_get_socket(message))
        static_cast<WaitingConnections*>(self)->stop_waiting(socket);
}

// An answered connection that stays open waits for its next request. (One that closes is
// forgotten as its socket goes, and one ended here no longer counts as connected; a
// WebSocket's upgrade is neither finished nor aborted.)
void WaitingConnections::on_request_done(SoupServer*, SoupServerMessage* message, gpointer self) {
    GSocket* socket = soup_server_message_get_socket(message);
    if (socket && g_socket_is_connected(socket)) static_cast<WaitingConnections*>(self)->wait(socket);
}

void WaitingConnections::on_socket_gone(gpointer self, GObject* socket) {
    static_cast<WaitingConnections*>(self)->forget(reinterpret_cast<GSocket*>(socket));
}

gboolean WaitingConnections::on_deadline(gpointer self) {
    auto& connections = *static_cast<WaitingConnections*>(self);
    g_source_unref(connections.deadline_);
    connections.deadline_ = nullptr;
    const gint64 now = g_get_monotonic_time();
    while (!connections.order_.empty() && now - connections.order_.front().since_us >= connections.timeout_us())
        connections.end_longest_waiting();
    if (!connections.order_.empty()) connections.schedule_deadline();
    return G_SOURCE_REMOVE;
}

void WaitingConnections::wait(GSocket* socket) {
    // A request that starts on a waiting connection does not renew its time.
    if (places_.contains(socket)) return;
    while (!order_.empty() && order_.size() >= limits_.max_waiting) end_longest_waiting();
    places_.emplace(socket, order_.insert(order_.end(), Waiting{socket, g_get_monotonic_time()}));
    g_object_weak_ref(G_OBJECT(socket), &WaitingConnections::on_socket_gone, this);
    if (!deadline_) schedule_deadline();
}

void WaitingConnections::stop_waiting(GSocket* socket) {
    if (!places_.contains(socket)) return;
    g_object_weak_unref(G_OBJECT(socket), &WaitingConnections::on_socket_gone, this);
    forget(socket);
}

void WaitingConnections::forget(GSocket* socket) {
    auto place = places_.find(socket);
    if (place == places_.end()) return;
    order_.erase(place->second);
    places_.erase(place);
}

void WaitingConnections::end_longest_waiting() {
    GSocket* socket = order_.front().socket;
    stop_waiting(socket);
    // Its peer's side reads as ended: libsoup's pending read fails and it drops the connection.
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

gint64 WaitingConnections::timeout_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(limits_.timeout).count();
}

void WaitingConnections::schedule_deadline() {
    const gint64 due_us = order_.front().since_us + timeout_us() - g_get_monotonic_time();
    deadline_ = g_timeout_source_new(static_cast<guint>(std::max<gint64>(0, (due_us + 999) / 1000)));
    g_source_set_callback(deadline_, &WaitingConnections::on_deadline, this, nullptr);
    g_source_attach(deadline_, context_);
}

}  // namespace zentrova::platform
