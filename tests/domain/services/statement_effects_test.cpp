// The one rule table (statement_effect_table.json, embedded here and imported by the page):
// every effect the readers can name has its row, every row names an effect, and each row
// grades as a record the dialogs can show.
#include "domain/services/statement_effects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zentrova::domain::services {
namespace {

TEST(StatementEffectTable, EveryEffectHasItsRowAndEveryRowItsEffect) {
    std::set<std::string> named;
    for (StatementEffect effect : all_statement_effects()) named.insert(std::string(effect_name(effect)));
    const std::vector<std::string> rows = effect_table_rows();
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), named);
    EXPECT_EQ(rows.size(), named.size()) << "a row is written twice";
}

TEST(StatementEffectTable, EveryRowGradesAsARecordTheDialogCanShow) {
    for (StatementEffect effect : all_statement_effects()) {
        SCOPED_TRACE(std::string(effect_name(effect)));
        // What a reader fills in for the texts' placeholders.
        Effect plain{effect};
        plain.object_kind = "VIEW";
        plain.name = "v";
        plain.operation = "DROP VIEW";
        plain.word = "FROB";
        plain.command = "\\dt";
        plain.pragma = "user_version";
        Effect full = plain;
        full.cascade = true;
        full.without_if_exists = true;
        for (const Effect& read : {plain, full}) {
            const QueryAnalysis analysis = grade_of(read);
            EXPECT_FALSE(analysis.operation_type.empty());
            EXPECT_EQ(analysis.requires_confirmation, analysis.risk_level == QueryRiskLevel::warning ||
                                                          analysis.risk_level == QueryRiskLevel::dangerous);
            // A grade that is not safe says why; a safe one says nothing.
            EXPECT_EQ(analysis.message.has_value(), analysis.risk_level != QueryRiskLevel::safe);
            for (const auto& text : {analysis.operation_type, analysis.message.value_or(""),
                                     analysis.details.value_or("")})
                EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder left unfilled: " << text;
        }
    }
}

TEST(StatementEffectTable, PlaceholdersTakeWhatTheEffectCarries) {
    Effect dropped{StatementEffect::drops_named_object};
    dropped.object_kind = "MATERIALIZED VIEW";
    dropped.name = "public.mv";
    dropped.operation = "DROP MATERIALIZED VIEW";
    const QueryAnalysis analysis = grade_of(dropped);
    EXPECT_EQ(analysis.operation_type, "DROP MATERIALIZED VIEW");
    EXPECT_EQ(analysis.message, "This will permanently delete the materialized view public.mv");
    // A name is shown as written, even one that reads like a placeholder.
    dropped.name = "{word}{kind}";
    EXPECT_EQ(grade_of(dropped).message, "This will permanently delete the materialized view {word}{kind}");

    Effect table{StatementEffect::drops_table};
    EXPECT_EQ(grade_of(table).details, std::nullopt);
    EXPECT_TRUE(grade_of(table).suggestions.empty());
    table.cascade = true;
    table.without_if_exists = true;
    EXPECT_EQ(grade_of(table).details, "CASCADE will also drop all dependent objects (foreign keys, views, etc.)");
    EXPECT_EQ(grade_of(table).suggestions, std::vector<std::string>{"Consider using IF EXISTS to avoid errors"});

    Effect index{StatementEffect::drops_index};
    EXPECT_EQ(grade_of(index).risk_level, QueryRiskLevel::warning);
    index.cascade = true;
    EXPECT_EQ(grade_of(index).risk_level, QueryRiskLevel::dangerous);
    EXPECT_TRUE(grade_of(index).suggestions.empty());
}

}  // namespace
}  // namespace zentrova::domain::services
