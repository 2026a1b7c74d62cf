/*
 * Hands a C++ string to GLib as reference-counted bytes, without copying long text.
 */
#include "platform/glib_ptr.hpp"

#include <string>

namespace zentrova::platform {

GBytesPtr bytes_from_string(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    // Taken after the move to the heap: a short text can sit inside the string object itself, so a
    // pointer into the parameter would dangle.
    const char* data = owned->data();
    gsize size = owned->size();
    return GBytesPtr(g_bytes_new_with_free_func(
        data, size, [](gpointer held) { std::unique_ptr<std::string> release(static_cast<std::string*>(held)); },
        owned.release()));
}

}  // namespace zentrova::platform
