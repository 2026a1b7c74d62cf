// Images made by the page from raw pixels (a chart copied as a picture), kept as resources
// until the page closes them; and the closing of any resource.
#pragma once

#include "platform/plugins/plugin_environment.hpp"
#include "platform/plugins/plugin_registry.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zentrova::platform::plugins {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

// Registers image new {rgba, width, height} -> rid, and resources close {rid}.
void register_image_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment);

}  // namespace zentrova::platform::plugins
