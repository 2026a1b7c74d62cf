// Files the page hands to the web view as downloads (an <a download> of a generated file,
// as the CSV export makes) are saved where the user chooses in the save dialog, rather than
// dropped or written silently into some folder.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWindow GtkWindow;

namespace zentrova::platform {

// `parent` must outlive the context's downloads (the window owns both).
void route_downloads_through_save_dialog(WebKitWebContext* context, GtkWindow* parent);

}  // namespace zentrova::platform
