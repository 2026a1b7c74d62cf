// Whether the integers of a JSON text survive reading into Json.
//
// nlohmann keeps an integer exactly only within the 64-bit types (int64 below zero, uint64
// from zero); a longer one is read as a double and comes out rounded, so a database value
// shown or edited from it would carry other digits than the server holds.
#pragma once

#include <string_view>

namespace zentrova::base {

// True when every integer literal of the text (outside strings) fits the 64-bit integers, so
// that Json holds it digit for digit. Text that is not JSON is answered all the same.
bool json_integers_fit(std::string_view text);

}  // namespace zentrova::base
