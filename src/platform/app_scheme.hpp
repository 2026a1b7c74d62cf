// The application's own URL scheme in the web view: every request is answered from the
// embedded page (with the same fallbacks as the loopback server). The scheme is registered
// secure, so the page is a secure context (crypto.randomUUID, the clipboard, storage), and
// CORS-enabled, so the page's module scripts and fetches to it load.
//
// It is deliberately not registered "local": WebKit then gives its pages an origin that fails
// the CORS check of their own module scripts, and the page would not start. No other page can
// reach the scheme anyway, since the view never shows anything else.
#pragma once

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zentrova::platform {

class AssetStore;

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetStore> assets);

}  // namespace zentrova::platform
