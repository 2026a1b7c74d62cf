/*
 * Generates random identifiers with libuuid and checks texts by hand against the same lower-case
 * form, so an upper-case UUID is rejected.
 */
#include "domain/entities/uuid.hpp"

#include <uuid/uuid.h>

namespace zentrova::domain::entities {

std::string new_uuid_v4() {
    uuid_t bits;
    uuid_generate_random(bits);  // sets the version (4) and variant bits itself
    // 36 characters plus the terminating NUL that libuuid writes.
    char text[37];
    uuid_unparse_lower(bits, text);
    return std::string(text, 36);
}

bool is_uuid_v4(std::string_view text) {
    // The fixed indexes below, up to 19, rely on this length.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    if (text[14] != '4') return false;
    // The variant's top two bits are binary 10, so this digit runs from 8 (1000) to b (1011).
    char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

}  // namespace zentrova::domain::entities
