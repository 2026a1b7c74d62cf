// The application/x-www-form-urlencoded parser of the URL Standard: pairs split at "&",
// name and value at the first "=", "+" read as a space, percent sequences decoded, and bytes
// that are not UTF-8 replaced by U+FFFD. Empty pieces are skipped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::domain::entities::url {

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace zentrova::domain::entities::url
