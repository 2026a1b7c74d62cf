/*
 * Lets the user pick the destination of each web view download. The context's "download-started"
 * signal hooks two handlers onto the new download: one opens the save dialog, the other logs
 * failures. The parent window travels through all of them as a raw signal argument.
 */
#include "platform/page_downloads.hpp"

#include "platform/glib_ptr.hpp"
#include "base/logging.hpp"
#include "platform/plugins/dialog_plugin.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

namespace zentrova::platform {
namespace {

constexpr std::string_view kLogTarget = "zentrova_lib::platform::window";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer parent) {
    plugins::FileDialogOptions options;
    // A missing or empty suggestion becomes "download", so the default path does not end in a bare
    // slash.
    std::string name = suggested_name && *suggested_name ? suggested_name : "download";
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when no download folder is configured.
    if (!folder) folder = g_get_home_dir();
    options.default_path = std::string(folder) + "/" + name;

    // The download waits (WebKit allows deciding later) until the dialog answers.
    auto held = ref_object(download);
    try {
        // Moving the reference into a shared_ptr makes the lambda copyable and keeps the download
        // alive until the last copy is gone.
        plugins::choose_save_path(static_cast<GtkWindow*>(parent), options,
                                  [held = std::shared_ptr<WebKitDownload>(held.release(), GObjectUnref())](
                                      std::optional<std::string> path) {
                                      if (!path) return webkit_download_cancel(held.get());
                                      // The dialog already asked before overwriting.
                                      webkit_download_set_allow_overwrite(held.get(), TRUE);
                                      webkit_download_set_destination(held.get(), path->c_str());
                                  });
    } catch (const std::exception& error) {
        // The exception must stop here, because the caller is GLib's C code; cancelling ends a
        // download that would otherwise wait for a destination.
        base::log::warn(kLogTarget, "download cancelled: {}", error.what());
        webkit_download_cancel(download);
    }
    // TRUE tells WebKit the destination is being handled, which also holds after the cancellation
    // above.
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    // Cancelling in the dialog also ends up here.
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        base::log::warn(kLogTarget, "download failed: {}", error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer parent) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), parent);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

void route_downloads_through_save_dialog(WebKitWebContext* context, GtkWindow* parent) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), parent);
}

}  // namespace zentrova::platform
