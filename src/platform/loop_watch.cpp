/*
 * Arms a one-shot GLib source that reports socket readiness or a passed deadline through one
 * callback, on the thread-default context whose ownership the other function tests.
 */
#include "platform/loop_watch.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>

namespace zentrova::platform {

bool on_running_loop() {
    GMainContext* context = g_main_context_ref_thread_default();
    const bool owner = g_main_context_is_owner(context);
    g_main_context_unref(context);
    return owner;
}

void watch_socket_once(int fd, SocketWait wait, std::chrono::steady_clock::time_point until,
                       std::function<void(bool ready)> then) {
    using Then = std::function<void(bool)>;
    // Hang-up and error are watched too, so a broken connection wakes the callback at once instead
    // of waiting out the deadline.
    const GIOCondition condition =
        static_cast<GIOCondition>((wait == SocketWait::write ? G_IO_OUT : G_IO_IN) | G_IO_HUP | G_IO_ERR);
    GSource* source = g_unix_fd_source_new(fd, condition);
    // An `until` 5 ms in the past gives -5000, which the clamp below turns into a ready time of
    // now.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    // Both clocks are the system's monotonic clock; the ready time wakes the source with no
    // condition when the socket stays quiet.
    g_source_set_ready_time(source, g_get_monotonic_time() + std::max<gint64>(0, left.count()));
    auto dispatch = [](gint, GIOCondition revents, gpointer data) -> gboolean {
        (*static_cast<Then*>(data))(revents != 0);
        return G_SOURCE_REMOVE;
    };
    // The source owns this heap copy and deletes it on destruction, even if the callback was not
    // run.
    g_source_set_callback(source, G_SOURCE_FUNC(+dispatch),
                          new Then(std::move(then)), [](gpointer data) { delete static_cast<Then*>(data); });
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    g_source_unref(source);
}

}  // namespace zentrova::platform
