// The tables of cases under tests/fixtures that the back end's tests and the page's tests
// both read, so the two sides are held to one list.
#pragma once

#include "domain/entities/json.hpp"

#include <string>

namespace zentrova::test_support {

// The "cases" array of tests/fixtures/<relative_path>.
domain::entities::Json fixture_cases(const std::string& relative_path);

}  // namespace zentrova::test_support
