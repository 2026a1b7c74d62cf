// What a read the agent starts may not call: functions whose effect does not end with the
// transaction the read runs in (ending or cancelling other sessions, session-level locks and
// settings, reloading the server's configuration, large objects on the server's files, links to
// other databases, notifications, server-wide actions), session-level SET, and what runs code
// the check cannot see (DO blocks, query_to_xml of a query text). The rolled-back read-only
// transaction stops every write to the database, but none of these.
//
// The check reads the lexer's tokens, so comments, spacing, letter case, quoted names and a
// schema in front of the name change nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::database {

// The first such call (its name as the server reads it, or "SET") in the text, if any.
std::optional<std::string> find_session_acting_call(std::string_view sql);

// The refusal for that call.
std::string session_acting_call_refusal(const std::string& name);

}  // namespace zentrova::infrastructure::database
