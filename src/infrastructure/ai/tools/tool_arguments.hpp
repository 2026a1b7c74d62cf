// Reading the model's argument text into a tool's argument record. The model writes JSON of
// its own making, so the reader is forgiving where the tools can afford it (unknown keys are
// skipped, an array fills the fields in order) and exact where a wrong value would run
// something else than asked (a field named twice or of the wrong kind fails).
#pragma once

#include "domain/entities/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::ai::tools {

using domain::entities::Json;

struct ArgumentField {
    enum class Kind {
        Text,             // a string, required
        OptionalText,     // a string; null counts as absent
        DefaultedText,    // a string; absent takes `fallback`, null is refused
        OptionalInteger,  // a whole number that fits 64 bits; null counts as absent
        AnyValue,         // any JSON value, null included; required
    };
    std::string name;
    Kind kind = Kind::Text;
    std::string fallback;
};

// The record as a JSON object holding the fields that are present (defaults filled in), in
// field order. Throws std::invalid_argument with the reader's text and the position.
Json read_argument_record(std::string_view text, const std::vector<ArgumentField>& fields);

// The whole argument text as one JSON value of any kind.
Json read_free_value(std::string_view text);

}  // namespace zentrova::infrastructure::ai::tools
