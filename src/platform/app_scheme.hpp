// The application's own URL scheme in the web view: every request is answered from the
// embedded page (with the same fallbacks as the loopback server). The scheme is registered
// secure, so the page is a secure context (module scripts, crypto.randomUUID, the clipboard),
// CORS-enabled, so module scripts and fetches to it load, and local, so no other page may
// load or link to it.
#pragma once

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zentrova::platform {

class AssetStore;

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetStore> assets);

}  // namespace zentrova::platform
