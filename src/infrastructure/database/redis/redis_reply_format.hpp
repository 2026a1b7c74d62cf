// Replies as the editor shows them: the text of a value nested in a collection, the cell of
// a result row, and the result shapes (pipeline, key/value pairs, numbered rows, one value).
#pragma once

#include "domain/entities/query_result.hpp"
#include "infrastructure/database/redis/redis_command_text.hpp"
#include "infrastructure/database/redis/redis_value.hpp"

#include <string>
#include <vector>

namespace zentrova::infrastructure::database::redis {

std::string format_redis_value(const RedisValue& value);
domain::entities::CellValue redis_value_to_cell(const RedisValue& value);

// Whether the command answers with field/value (or member/score) pairs, so that an even
// array is shown as key/value rows: HGETALL, HRANDFIELD ... WITHVALUES, CONFIG GET, XINFO,
// ZPOPMIN/ZPOPMAX and anything with WITHSCORES. Other arrays are numbered rows.
bool replies_in_pairs(const std::vector<std::string>& tokens);

// One command's reply in its shape.
domain::entities::QueryResult shape_single_reply(const std::vector<std::string>& tokens, const RedisValue& reply);

// A pipeline's replies: one row per command, the command's line and its reply (an error
// reply as "ERR: {}").
domain::entities::QueryResult shape_pipeline_replies(const std::vector<RedisCommandLine>& lines,
                                                     const std::vector<RedisValue>& replies);

}  // namespace zentrova::infrastructure::database::redis
