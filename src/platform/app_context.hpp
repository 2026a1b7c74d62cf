// The application's build-time configuration, made once at start-up.
#pragma once

#include <string>

namespace zentrova::platform {

struct AppContext {
    std::string product_name = "Zentrova";
    std::string version = ZENTROVA_VERSION;
    std::string identifier = "com.zentrova.desktop";
};

// Pure literal data: cannot fail.
AppContext build_app_context();

}  // namespace zentrova::platform
