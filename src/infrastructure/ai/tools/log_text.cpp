#include "infrastructure/ai/tools/log_text.hpp"

#include "domain/services/masked_text.hpp"
#include "domain/services/pg_sql_lexer.hpp"

#include <vector>

namespace zentrova::infrastructure::ai::tools {

std::string with_literals_masked(std::string_view sql) {
    // Whether a backslash escapes depends on the session that runs the text, and the two
    // readings put literal boundaries in different places: a byte inside a literal under
    // either reading is masked, so that no part of a secret shows under either.
    std::vector<bool> masked(sql.size(), false);
    for (bool standard : {true, false})
        for (const auto& token : domain::services::lex_sql(sql, standard))
            if (token.kind == domain::services::SqlToken::Kind::String)
                for (std::size_t i = token.begin; i < token.end && i < sql.size(); ++i) masked[i] = true;
    return domain::services::with_marked_runs_replaced(sql, masked, "'***'");
}

}  // namespace zentrova::infrastructure::ai::tools
