// The failures of the Redis connection. `final` marks those a retry cannot mend: the
// server refused the login or the database (WRONGPASS, NOPERM, a bad database index), or
// the TLS peer could not be verified; connecting stops at once on them.
#pragma once

#include <stdexcept>
#include <string>

namespace zentrova::infrastructure::database::redis {

class RedisError : public std::runtime_error {
public:
    explicit RedisError(const std::string& message, bool final = false)
        : std::runtime_error(message), final_(final) {}
    bool is_final() const noexcept { return final_; }

private:
    bool final_;
};

}  // namespace zentrova::infrastructure::database::redis
