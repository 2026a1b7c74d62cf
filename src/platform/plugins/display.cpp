/*
 * Makes sure GTK has a default display, initialising GTK when there is none yet.
 */
#include "platform/plugins/display.hpp"

#include <gtk/gtk.h>

#include <stdexcept>

namespace zentrova::platform::plugins {

void require_display() {
    if (gdk_display_get_default()) return;
    // gtk_init_check reports failure by its result, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr) || !gdk_display_get_default())
        throw std::runtime_error("no display is available for this action");
}

}  // namespace zentrova::platform::plugins
