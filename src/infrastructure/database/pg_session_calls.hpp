// What a read the agent starts may not call: functions whose effect does not end with the
// transaction the read runs in (ending or cancelling other sessions, session-level locks and
// settings, reloading the server's configuration, large objects on the server's files, links to
// other databases, notifications, server-wide actions), session-level SET, and what runs code
// the check cannot see (DO blocks, query_to_xml of a query text). The rolled-back read-only
// transaction stops every write to the database, but none of these.
//
// The check reads the server's own parse of the text (pg_parser.hpp), so comments, spacing,
// letter case, quoted and U& names and a schema in front of the name change nothing; COPY
// with a PROGRAM or a server file is refused too. A text the parser cannot read is checked by
// its tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

// The first such call (its name as the server reads it, or "SET", "DO", "COPY PROGRAM",
// "COPY FILE") in the text, if any. `standard_conforming_strings`: the session's setting.
std::optional<std::string> find_session_acting_call(std::string_view sql, bool standard_conforming_strings = true);

// The refusal for that call.
std::string session_acting_call_refusal(const std::string& name);

}  // namespace zentrova::infrastructure::database
