/*
 * Serves the embedded page to the web view under the application's scheme. Registration hands
 * WebKit a heap-held shared pointer to the asset store, and the request callback borrows it
 * through its user data. Each request then finishes once, either with an error or with a complete
 * in-memory response.
 */
#include "platform/app_scheme.hpp"

#include "platform/assets.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/web_view_policy.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zentrova::platform {
namespace {

// The request does not take ownership of the error, so the smart pointer frees it on return.
void fail(WebKitURISchemeRequest* request, const char* message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<std::shared_ptr<const AssetStore>*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Percent escapes are decoded before the lookup, so "/a%20b.png" is looked up as "/a b.png".
    // GLib returns null for a malformed escape, which ends the request here.
    GCharPtr decoded(g_uri_unescape_string(raw_path ? raw_path : "", nullptr));
    if (!decoded) return fail(request, "the request path is not valid");

    std::optional<Asset> asset = assets->lookup(decoded.get());
    if (!asset) return fail(request, "no such file in the embedded page");

    // Read before the next line moves the body away; afterwards its size could no longer be relied
    // on.
    gint64 size = static_cast<gint64>(asset->body.size());
    GBytesPtr bytes = bytes_from_string(std::move(asset->body));
    auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_object(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    // The type is also sent as a header, so the page's own fetches see it as they would over
    // HTTP. Nothing else is sent: in particular no content-security policy.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetStore> assets) {
    // The store must outlive this call, since requests arrive later. The heap copy keeps a
    // reference to it, and the destroy callback passed with it drops that reference when WebKit
    // discards the registration.
    auto held = std::make_unique<std::shared_ptr<const AssetStore>>(std::move(assets));
    webkit_web_context_register_uri_scheme(
        context, std::string(kAppScheme).c_str(), serve, held.release(),
        +[](gpointer data) { std::unique_ptr<std::shared_ptr<const AssetStore>> release(static_cast<std::shared_ptr<const AssetStore>*>(data)); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The temporary string supplies a null-terminated name that lives until the call returns.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

}  // namespace zentrova::platform
