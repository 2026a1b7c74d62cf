// Owning handles for GLib, GObject and GTK objects, so every reference has exactly one release.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace zentrova::platform {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a constructor's or a "transfer full" result).
template <class T>
GObjectPtr<T> adopt_object(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> ref_object(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A GBytes that owns `text` (moved in), for handing decompressed or generated data to GLib
// without another copy.
GBytesPtr bytes_from_string(std::string text);

}  // namespace zentrova::platform
