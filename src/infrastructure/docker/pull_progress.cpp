/*
 * Turns the records of an image pull into one overall percentage and message. `layers_` keeps the
 * latest counters of each layer between calls, so one object must follow a single pull from its
 * start. Each update changes at most one layer and then sums them all.
 */
#include "infrastructure/docker/pull_progress.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zentrova::infrastructure::docker {

using domain::entities::Json;

namespace {

std::optional<std::uint64_t> counter(const Json& detail, const char* key) {
    auto it = detail.find(key);
    if (it == detail.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Negative counters become 0 before the cast, which would otherwise wrap them to huge values.
    if (it->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->get<std::int64_t>()));
    return static_cast<std::uint64_t>(std::max(0.0, it->get<double>()));
}

}  // namespace

PullUpdate PullProgress::update(const Json& record) {
    std::string status;
    if (record.is_object()) {
        if (auto it = record.find("status"); it != record.end() && it->is_string()) status = it->get<std::string>();
        auto id = record.find("id");
        if (id != record.end() && id->is_string()) {
            const std::string layer = id->get<std::string>();
            if (auto detail = record.find("progressDetail"); detail != record.end() && detail->is_object()) {
                auto total = counter(*detail, "total");
                // Records without a usable total leave the layer's earlier counters alone.
                if (total && *total != 0) layers_[layer] = {counter(*detail, "current").value_or(0), *total};
            }
            if (status == "Pull complete" || status == "Download complete" || status == "Already exists")
                layers_[layer] = {1, 1};
        }
    }
    PullUpdate update;
    // Until a layer is known, the plain status is passed on and no percentage is set.
    if (layers_.empty()) {
        update.message = status;
        return update;
    }
    double current = 0, total = 0;
    std::size_t done = 0;
    for (const auto& [layer, counters] : layers_) {
        current += static_cast<double>(counters.first);
        total += static_cast<double>(counters.second);
        if (counters.first >= counters.second) ++done;
    }
    // Layers at 50/100 and 1/1 give 51/101, about 50.5 percent; the message then counts 1/2 as
    // done.
    if (total > 0) update.percent = std::min(current / total * 100.0, 100.0);
    update.message = fmt::format("{} ({}/{})", status, done, layers_.size());
    return update;
}

}  // namespace zentrova::infrastructure::docker
