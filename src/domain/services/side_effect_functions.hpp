// Server functions whose effect reaches past the statement that calls them: another session
// ends, a server file is written, a large object or replication slot outlives a rollback, a
// sequence moves, dblink runs text in a session of its own. A call of one of them reads like a
// plain SELECT, so the editors ask before it runs and the assistant's read-only runs refuse it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::domain::services {

struct SideEffectFunction {
    std::string name;    // as called, in lower case
    std::string effect;  // what calling it does, a sentence fragment: "ends another session"
};

// The entry for a function the server looks up under `name` (already folded or decoded, as
// the parser gives it; without its schema), or none.
std::optional<SideEffectFunction> side_effect_function(std::string_view name);

}  // namespace zentrova::domain::services
