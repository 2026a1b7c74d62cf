/*
 * Parses the argument text the model wrote and maps it onto a tool's fields. Both readers go
 * through parse_one_value, which bounds the nesting, runs the JSON parser and, for records, notes
 * repeated top-level keys. read_argument_record then works in two passes: it first collects values
 * by field name from an object or an array, then checks each field by its kind and copies it into
 * the record. A refused field leaves as std::invalid_argument.
 */
#include "infrastructure/ai/tools/tool_arguments.hpp"

#include "base/nesting_depth.hpp"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace zentrova::infrastructure::ai::tools {

namespace {

// "at line L column C" of the last character of the value, where reading stopped.
std::string position_of_end(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) end = text.empty() ? 0 : text.size() - 1;
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i <= end && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("at line {} column {}", line, column);
}

[[noreturn]] void fail(std::string_view text, const std::string& reason) {
    throw std::invalid_argument(fmt::format("{} {}", reason, position_of_end(text)));
}

// The keys given more than once, in the order their repeats came; the reader fails on the
// first of them that names a field (a repeated key of no field is skipped, as its value is).
struct ParsedValue {
    Json value;
    std::vector<std::string> duplicates;
};

ParsedValue parse_one_value(std::string_view text, bool check_duplicates) {
    // The model writes these texts; a value nested without bound would overflow the stack
    // when it is copied or written out again.
    if (base::nested_deeper_than(text)) throw std::invalid_argument(std::string(base::kNestedTooDeeply));
    std::set<std::string> seen;
    std::vector<std::string> duplicates;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth 1 is where the outermost object's keys are reported; nested objects may repeat
        // theirs. The parser accepts repeats without an error, so they have to be noted here.
        if (check_duplicates && depth == 1 && event == Json::parse_event_t::key) {
            const std::string key = parsed.get<std::string>();
            if (!seen.insert(key).second) duplicates.push_back(key);
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::parse_error& error) {
        std::string reason = error.what();
        // The library puts a tag such as "[json.exception.parse_error.101]" in front. The search
        // text has a space, so it passes over the tag's underscore and keeps the readable part.
        auto cut = reason.find("parse error");
        throw std::invalid_argument(cut == std::string::npos ? reason : reason.substr(cut));
    }
    return {std::move(value), std::move(duplicates)};
}

}  // namespace

Json read_free_value(std::string_view text) { return parse_one_value(text, false).value; }

Json read_argument_record(std::string_view text, const std::vector<ArgumentField>& fields) {
    auto [value, duplicates] = parse_one_value(text, true);
    Json given = Json::object();
    if (value.is_object()) {
        for (const auto& name : duplicates)
            for (const auto& field : fields)
                if (field.name == name) fail(text, fmt::format("duplicate field `{}`", name));
        for (const auto& field : fields)
            if (value.contains(field.name)) given[field.name] = value[field.name];
    } else if (value.is_array()) {
        // With the fields `search` and `limit`, `["abc"]` fills the first and leaves the second
        // absent, while three elements fail. A tool without fields accepts an array of any length
        // and ignores it.
        if (!fields.empty() && value.size() > fields.size())
            fail(text, fmt::format("invalid length {}, expected {} elements in sequence", value.size(), fields.size()));
        for (std::size_t i = 0; i < value.size() && i < fields.size(); ++i) given[fields[i].name] = value[i];
    } else {
        fail(text, fmt::format("invalid type: {}, expected a map", domain::entities::describe_unexpected(value)));
    }

    Json record = Json::object();
    for (const auto& field : fields) {
        const bool present = given.contains(field.name);
        // Null when the field is absent, so each case tests presence before using it, and `wrong`
        // may be called only for a present field.
        const Json* v = present ? &given[field.name] : nullptr;
        using K = ArgumentField::Kind;
        auto wrong = [&](const char* expected) {
            fail(text, fmt::format("invalid type: {}, expected {}", domain::entities::describe_unexpected(*v), expected));
        };
        switch (field.kind) {
            case K::Text:
                if (!present) fail(text, fmt::format("missing field `{}`", field.name));
                if (!v->is_string()) wrong("a string");
                record[field.name] = *v;
                break;
            case K::OptionalText:
                if (!present || v->is_null()) break;
                if (!v->is_string()) wrong("a string");
                record[field.name] = *v;
                break;
            case K::DefaultedText:
                if (!present) {
                    record[field.name] = field.fallback;
                    break;
                }
                if (!v->is_string()) wrong("a string");
                record[field.name] = *v;
                break;
            case K::OptionalInteger:
                if (!present || v->is_null()) break;
                if (!v->is_number_integer()) wrong("an integer");
                // The parser stores non-negative integers as unsigned, so one beyond the signed
                // range still passes the integer test above: 9223372036854775807 is kept,
                // 9223372036854775808 is refused.
                if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                    fail(text, fmt::format("invalid value: integer `{}`, expected i64", v->get<std::uint64_t>()));
                record[field.name] = *v;
                break;
            case K::AnyValue:
                if (!present) fail(text, fmt::format("missing field `{}`", field.name));
                record[field.name] = *v;
                break;
        }
    }
    return record;
}

}  // namespace zentrova::infrastructure::ai::tools
