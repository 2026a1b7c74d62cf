// Helpers shared by the entity files for writing records and for reading enumerations.
//
// Writing rules: every key present in declared order, an absent
// optional value as null, an empty list as [], a non-finite float as null. Enumerations are
// read from their exact lower-case text only; any other text is refused with the reader's
// "unknown variant" reason listing the accepted texts in declaration order.
#pragma once

#include "domain/entities/json.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::entities {

// An optional value as its JSON form, or null when absent.
template <class T>
Json optional_json(const std::optional<T>& value) {
    if (!value) return Json(nullptr);
    return Json(*value);
}

// A 64-bit float: finite values as a JSON number (nlohmann writes the shortest text that reads
// back as the same value), NaN and the infinities as null.
inline Json float_json(double value) {
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(value);
}

inline Json optional_float_json(const std::optional<double>& value) {
    if (!value) return Json(nullptr);
    return float_json(*value);
}

// The texts of an enumeration whose values are 0..N-1 in declaration order.
template <class E, std::size_t N>
struct EnumTexts {
    const char* type_name;  // names the enumeration in invalid-type reasons
    std::array<std::string_view, N> texts;

    constexpr std::string_view text(E value) const { return texts[static_cast<std::size_t>(value)]; }

    constexpr std::optional<E> parse(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i)
            if (texts[i] == text) return static_cast<E>(i);
        return std::nullopt;
    }

    // Reads a JSON string holding one of the texts exactly.
    E read(const Json& value) const {
        if (!value.is_string()) throw_invalid_type(value, expected());
        const auto& text_value = value.get_ref<const std::string&>();
        if (auto parsed = parse(text_value)) return *parsed;
        throw_unknown_variant(text_value, std::span<const std::string_view>(texts));
    }

    std::string expected() const { return std::string("enum ") + type_name; }
};

}  // namespace zentrova::domain::entities
