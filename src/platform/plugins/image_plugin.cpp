/*
 * Checks raw RGBA pixels from the page, stores them as a shared image in the environment's
 * resource table and answers with the id. The close command takes such an id and drops whatever
 * the table holds under it.
 */
#include "platform/plugins/image_plugin.hpp"

#include "platform/plugins/plugin_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace zentrova::platform::plugins {

void register_image_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment) {
    registry.add("image", "new", [environment](PluginRequest request) {
        PluginArgs args("new", request.args);
        auto image = std::make_shared<RgbaImage>();
        image->rgba = args.bytes("rgba");
        std::uint64_t width = args.unsigned_integer("width");
        std::uint64_t height = args.unsigned_integer("height");
        // With both sides capped at 2^31 - 1, width * height * 4 stays below 2^64, so the size
        // check below cannot wrap.
        constexpr std::uint64_t kLimit = std::numeric_limits<std::int32_t>::max();
        if (width == 0 || height == 0 || width > kLimit || height > kLimit)
            args.reject("width", "the image must be at least 1 x 1 pixels");
        // A 2 x 3 image needs 24 bytes; 25 would pass the division, which rounds down, but not the
        // exact comparison.
        if (image->rgba.size() / 4 / width != height || image->rgba.size() != width * height * 4)
            args.reject("rgba", fmt::format("expected {} bytes for a {} x {} RGBA image, got {}", width * height * 4,
                                            width, height, image->rgba.size()));
        image->width = static_cast<std::uint32_t>(width);
        image->height = static_cast<std::uint32_t>(height);
        reply_value(request.respond, environment->resources().add(std::move(image)));
    });
    registry.add("resources", "close", [environment](PluginRequest request) {
        PluginArgs args("close", request.args);
        std::uint64_t rid = args.unsigned_integer("rid");
        // The range test precedes the cast, so a number too large for ResourceId cannot turn into
        // another id.
        if (rid > std::numeric_limits<ResourceId>::max() || !environment->resources().close(static_cast<ResourceId>(rid)))
            return reply_error(request.respond, fmt::format("resource id {} is invalid", rid));
        reply_value(request.respond);
    });
}

}  // namespace zentrova::platform::plugins
