// Log lines show a statement with its secrets hidden: each run of marked bytes becomes one
// placeholder, so neither a secret nor its length shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::domain::services {

// `text` with every run of bytes marked in `marked` (one flag per byte) replaced by `placeholder`.
std::string with_marked_runs_replaced(std::string_view text, const std::vector<bool>& marked, std::string_view placeholder);

}  // namespace zentrova::domain::services
