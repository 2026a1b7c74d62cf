/*
 * Connects three page commands to GTK's clipboard, reached through system_clipboard so that a
 * display is opened first. Writes are answered before the handler returns, while a read is
 * answered later from GTK's callback, which owns a heap copy of the responder until then. An image
 * is named by resource id, and its pixels are lent to a pixbuf instead of being copied into it.
 */
#include "platform/plugins/clipboard_plugin.hpp"

#include "platform/glib_ptr.hpp"
#include "platform/plugins/display.hpp"
#include "platform/plugins/image_plugin.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <limits>

namespace zentrova::platform::plugins {
namespace {

GtkClipboard* system_clipboard() {
    require_display();
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

void register_clipboard_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment) {
    registry.add("clipboard-manager", "write_text", [](PluginRequest request) {
        PluginArgs args("write_text", request.args);
        std::string text = args.string("text");
        // GTK makes its own copy of the text, so the local string may go when the handler returns.
        gtk_clipboard_set_text(system_clipboard(), text.data(), static_cast<gint>(text.size()));
        reply_value(request.respond);
    });
    registry.add("clipboard-manager", "read_text", [](PluginRequest request) {
        auto respond = std::make_unique<Responder>(request.respond);
        gtk_clipboard_request_text(
            system_clipboard(),
            +[](GtkClipboard*, const gchar* text, gpointer data) {
                // Taking ownership first frees the responder on every way out. The text is null
                // when the clipboard offers none, and the page then gets null, not an empty
                // string.
                std::unique_ptr<Responder> answer(static_cast<Responder*>(data));
                reply_value(*answer, text ? Json(text) : Json(nullptr));
            },
            respond.release());
    });
    registry.add("clipboard-manager", "write_image", [environment](PluginRequest request) {
        PluginArgs args("write_image", request.args);
        std::uint64_t rid = args.unsigned_integer("image");
        // The range is checked before the narrowing cast; a larger number would otherwise wrap
        // round to the id of some other resource.
        auto image = rid <= std::numeric_limits<ResourceId>::max()
                         ? environment->resources().get<RgbaImage>(static_cast<ResourceId>(rid))
                         : nullptr;
        if (!image) return reply_error(request.respond, fmt::format("resource id {} is not an image", rid));
        GtkClipboard* clipboard = system_clipboard();
        // The pixbuf keeps the image (and so its pixels) alive for as long as it lives.
        auto keep = std::make_unique<std::shared_ptr<RgbaImage>>(image);
        // TRUE and 8 describe RGBA with 8 bits a channel, so rows are width * 4 bytes without
        // padding: 400 bytes for a width of 100.
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            reinterpret_cast<const guchar*>(image->rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(image->width), static_cast<int>(image->height), static_cast<int>(image->width * 4),
            +[](guchar*, gpointer data) { std::unique_ptr<std::shared_ptr<RgbaImage>> release(static_cast<std::shared_ptr<RgbaImage>*>(data)); },
            keep.get()));
        keep.release();  // the pixbuf's destroy callback owns it now
        gtk_clipboard_set_image(clipboard, pixbuf.get());
        reply_value(request.respond);
    });
}

}  // namespace zentrova::platform::plugins
