// Whether the numbers of a JSON text survive reading into Json.
//
// nlohmann keeps an integer exactly only within the 64-bit types (int64 below zero, uint64
// from zero); a longer one is read as a double and comes out rounded, so a database value
// shown or edited from it would carry other digits than the server holds. A number with a
// fraction or an exponent is read as a double too, and written back as the shortest text of
// that double: 0.1 comes back as itself, but 123456789.123456789 or 1e-400 come back as other
// values, and 1e400 cannot be read at all.
#pragma once

#include <string_view>

namespace zentrova::base {

// True when every integer literal of the text (outside strings) fits the 64-bit integers, so
// that Json holds it digit for digit. Text that is not JSON is answered all the same.
bool json_integers_fit(std::string_view text);

// True when, besides, every other number literal of the text has the value of the shortest
// text of the double it reads as (trailing zeros aside: 1.50 reads back as 1.5).
bool json_numbers_fit(std::string_view text);

}  // namespace zentrova::base
