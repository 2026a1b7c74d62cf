/*
 * Loads a JSON fixture from the source tree under ZENTROVA_SOURCE_DIR and returns its `cases`
 * member, throwing an error that names the path when the file cannot be opened.
 */
#include "support/fixture_cases.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zentrova::test_support {

domain::entities::Json fixture_cases(const std::string& relative_path) {
    const std::string path = std::string(ZENTROVA_SOURCE_DIR) + "/tests/fixtures/" + relative_path;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::stringstream text;
    text << in.rdbuf();
    return domain::entities::Json::parse(text.str())["cases"];
}

}  // namespace zentrova::test_support
