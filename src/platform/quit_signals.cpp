/*
 * Turns SIGTERM and SIGINT into main-loop callbacks that run the given function, until the object
 * is destroyed.
 */
#include "platform/quit_signals.hpp"

#include "base/logging.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace zentrova::platform {

namespace {

constexpr std::string_view kTarget = "zentrova_lib::platform::quit_signals";

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    int index = 0;
    for (int signal : {SIGTERM, SIGINT}) {
        sources_[index++] = g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                base::log::info(kTarget, "Asked to quit; closing the connections");
                (*static_cast<std::function<void()>*>(data))();
                // Keeps the source installed, so a repeated signal runs `quit` again and the
                // destructor still has a valid id to remove.
                return G_SOURCE_CONTINUE;
            },
            &quit_);
    }
}

QuitOnSignals::~QuitOnSignals() {
    for (unsigned source : sources_)
        if (source != 0) g_source_remove(source);
}

}  // namespace zentrova::platform
