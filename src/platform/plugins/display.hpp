// Plugins that talk to the desktop (dialogs, clipboard) need GTK on a display. The window
// has one; `zentrova --serve` starts without GTK and gets it here on first use, if a
// display is reachable at all.
#pragma once

namespace zentrova::platform::plugins {

// Main thread only. Throws std::runtime_error when no display can be opened.
void require_display();

}  // namespace zentrova::platform::plugins
