/*
 * Turns an effect into the grade and texts the user is shown. The effect's name is the key of a
 * row in the embedded JSON table; the row is copied, changed by the overrides its modifiers call
 * for, and read field by field, with placeholders filled from the effect. An effect without
 * modifiers or names takes a shorter path through grades computed once. The table and those grades
 * are built on first use and only read afterwards. Errors in the table surface as exceptions while
 * grading, not as a default grade.
 */
#include "domain/services/statement_effects.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>
#include <utility>

namespace zentrova::domain::services {

namespace {

using Table = nlohmann::ordered_json;

// The file as the build embedded it.
constexpr std::string_view kTableText =
#include "statement_effect_table.inc"
    ;

// The strings must match the row keys of the table: the compile-time check below covers only the
// order of the enumerators, and a misspelt string makes the row lookup throw.
constexpr std::array<std::pair<StatementEffect, std::string_view>, 60> kNames{{
    {StatementEffect::drops_database, "drops_database"},
    {StatementEffect::drops_schema_cascade, "drops_schema_cascade"},
    {StatementEffect::drops_table, "drops_table"},
    {StatementEffect::drops_schema, "drops_schema"},
    {StatementEffect::truncates, "truncates"},
    {StatementEffect::drops_column, "drops_column"},
    {StatementEffect::drops_constraint, "drops_constraint"},
    {StatementEffect::alters_table, "alters_table"},
    {StatementEffect::removes_every_row, "removes_every_row"},
    {StatementEffect::removes_filtered_rows, "removes_filtered_rows"},
    {StatementEffect::removes_filtered_rows_limited, "removes_filtered_rows_limited"},
    {StatementEffect::changes_every_row, "changes_every_row"},
    {StatementEffect::changes_filtered_rows, "changes_filtered_rows"},
    {StatementEffect::drops_index, "drops_index"},
    {StatementEffect::drops_view, "drops_view"},
    {StatementEffect::drops_function, "drops_function"},
    {StatementEffect::drops_procedure, "drops_procedure"},
    {StatementEffect::drops_trigger, "drops_trigger"},
    {StatementEffect::drops_sequence, "drops_sequence"},
    {StatementEffect::drops_type, "drops_type"},
    {StatementEffect::drops_owned, "drops_owned"},
    {StatementEffect::drops_named_object, "drops_named_object"},
    {StatementEffect::drops_object, "drops_object"},
    {StatementEffect::grants, "grants"},
    {StatementEffect::revokes, "revokes"},
    {StatementEffect::creates_or_replaces, "creates_or_replaces"},
    {StatementEffect::inserts, "inserts"},
    {StatementEffect::upserts_rows, "upserts_rows"},
    {StatementEffect::replaces_rows, "replaces_rows"},
    {StatementEffect::merge_removes_rows, "merge_removes_rows"},
    {StatementEffect::merge_changes_rows, "merge_changes_rows"},
    {StatementEffect::creates_trigger, "creates_trigger"},
    {StatementEffect::creates_rule, "creates_rule"},
    {StatementEffect::creates_policy, "creates_policy"},
    {StatementEffect::creates_publication, "creates_publication"},
    {StatementEffect::creates_subscription, "creates_subscription"},
    {StatementEffect::runs_block, "runs_block"},
    {StatementEffect::runs_procedure, "runs_procedure"},
    {StatementEffect::executes_unknown_prepared, "executes_unknown_prepared"},
    {StatementEffect::copies_in, "copies_in"},
    {StatementEffect::copies_to_server_file, "copies_to_server_file"},
    {StatementEffect::runs_server_program, "runs_server_program"},
    {StatementEffect::reads_run_server_program, "reads_run_server_program"},
    {StatementEffect::vacuums_into_file, "vacuums_into_file"},
    {StatementEffect::discards_temp, "discards_temp"},
    {StatementEffect::discards_all, "discards_all"},
    {StatementEffect::empties_materialized_view, "empties_materialized_view"},
    {StatementEffect::hides_with_temporary, "hides_with_temporary"},
    {StatementEffect::hides_with_new, "hides_with_new"},
    {StatementEffect::attaches_database, "attaches_database"},
    {StatementEffect::commits_prepared, "commits_prepared"},
    {StatementEffect::rolls_back_prepared, "rolls_back_prepared"},
    {StatementEffect::notifies, "notifies"},
    {StatementEffect::pragma_switches_off_check, "pragma_switches_off_check"},
    {StatementEffect::pragma_changes_file, "pragma_changes_file"},
    {StatementEffect::pragma_changes_setting, "pragma_changes_setting"},
    {StatementEffect::psql_meta_command, "psql_meta_command"},
    {StatementEffect::unrecognised_statement, "unrecognised_statement"},
    {StatementEffect::may_change_anything, "may_change_anything"},
    {StatementEffect::reported_write, "reported_write"},
}};

// Derived from kNames, so the list of effects cannot drift from the list of names.
constexpr std::array<StatementEffect, kNames.size()> all_effects() {
    std::array<StatementEffect, kNames.size()> out{};
    for (std::size_t i = 0; i < kNames.size(); ++i) out[i] = kNames[i].first;
    return out;
}

constexpr std::array<StatementEffect, kNames.size()> kAllEffects = all_effects();

// Every effect has its name, in declaration order.
constexpr bool names_in_order() {
    // Too few entries fail here as well: the unfilled places of the array hold enumerator 0, which
    // does not equal their index.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (static_cast<std::size_t>(kNames[i].first) != i) return false;
    // Ties the length to the last enumerator: reported_write is 59, and 59 + 1 = 60 entries. It
    // has to stay last in the enum, since an effect declared after it would not be noticed here.
    return static_cast<std::size_t>(StatementEffect::reported_write) + 1 == kNames.size();
}
static_assert(names_in_order());

// The "effects" part is copied into the static, so it outlives the temporary document it was taken
// from. Callers get a shared constant and must copy a row before changing it.
const Table& table() {
    // Parsed once; the build checks nothing of it, the tests check every row.
    static const Table parsed = Table::parse(kTableText)["effects"];
    return parsed;
}

// Throws on an unknown word instead of picking a level, so a typing error in the table cannot
// quietly lower a grade.
QueryRiskLevel level_named(const std::string& name) {
    if (name == "safe") return QueryRiskLevel::safe;
    if (name == "warning") return QueryRiskLevel::warning;
    if (name == "dangerous") return QueryRiskLevel::dangerous;
    if (name == "blocked") return QueryRiskLevel::blocked;
    throw std::logic_error("the effect table names an unknown level: " + name);
}

// `text` with each {placeholder} replaced by what the effect carries, in one pass over the
// template: a name that itself reads like a placeholder is shown as written.
std::string filled(const std::string& text, const Effect& effect) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    // The closing brace is part of each key, so "{kind}" does not match the start of
    // "{kindLower}". A field the effect leaves empty makes its placeholder vanish from the text.
    const std::pair<std::string_view, std::string> values[] = {
        {"{kind}", effect.object_kind}, {"{kindLower}", lower(effect.object_kind)}, {"{name}", effect.name},
        {"{operation}", effect.operation}, {"{word}", effect.word}, {"{command}", effect.command},
        {"{pragma}", effect.pragma},
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '{')
            for (const auto& [key, value] : values)
                if (std::string_view(text).substr(i, key.size()) == key) {
                    // The value goes straight to the output and is not scanned again: with the
                    // name "{word}", the template "DROP {name}" gives "DROP {word}".
                    out += value;
                    i += key.size();
                    replaced = true;
                    break;
                }
        // A "{" that starts no known placeholder is copied like any other character.
        if (!replaced) out += text[i++];
    }
    return out;
}

// A missing field and a null one both mean no text, so an override can remove a text of the row by
// setting it to null.
std::optional<std::string> optional_text(const Table& row, const char* key, const Effect& effect) {
    if (!row.contains(key) || row[key].is_null()) return std::nullopt;
    return filled(row[key].get<std::string>(), effect);
}

// Copies the fields `overrides` names over those of `row`.
void override_fields(Table& row, const Table& overrides) {
    if (!overrides.is_object()) return;
    // Fields are replaced whole: a "suggestions" list in the overrides takes the place of the
    // row's list and is not added to it.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) row[it.key()] = it.value();
}

}  // namespace

std::string_view effect_name(StatementEffect effect) {
    for (const auto& [kind, name] : kNames)
        if (kind == effect) return name;
    // Reached only for a value outside the enum, since the check above gives each enumerator an
    // entry; such a value is graded as the statement kind nothing is known of.
    return "may_change_anything";
}

// The span views a constant with static lifetime, so callers may keep it.
std::span<const StatementEffect> all_statement_effects() { return kAllEffects; }

std::vector<std::string> effect_table_rows() {
    std::vector<std::string> rows;
    // The ordered JSON type keeps the keys as the file lists them; the plain one would sort them.
    for (auto it = table().begin(); it != table().end(); ++it) rows.push_back(it.key());
    return rows;
}

QueryAnalysis grade_of(StatementEffect effect) {
    // A plain effect's grade never changes: graded once each, not again for each of a long
    // script's statements.
    static const std::vector<QueryAnalysis> plain = [] {
        std::vector<QueryAnalysis> grades;
        // Effect{kind} selects the other overload; calling this one here would re-enter the
        // initialisation of its own static. As all effects are graded at once, one bad row makes
        // the first call throw whichever effect was asked for, and the next call tries again.
        for (StatementEffect kind : kAllEffects) grades.push_back(grade_of(Effect{kind}));
        return grades;
    }();
    // The grades were pushed in the order of kAllEffects, so the same index serves both.
    for (std::size_t i = 0; i < std::size(kAllEffects); ++i)
        if (kAllEffects[i] == effect) return plain[i];
    return grade_of(Effect{effect});
}

QueryAnalysis grade_of(const Effect& effect) {
    // A copy, because the overrides below write into it; at() throws when the table has no row for
    // the effect.
    Table row = table().at(std::string(effect_name(effect.kind)));
    // Copied out first: writing the row's fields moves its own.
    if (effect.cascade && row.contains("ifCascade")) override_fields(row, Table(row["ifCascade"]));
    // Applied after the cascade fields, so where both name the same field, this one wins.
    if (effect.without_if_exists && row.contains("ifNoIfExists")) override_fields(row, Table(row["ifNoIfExists"]));
    QueryAnalysis analysis;
    // Read only now, since an override may have changed the level; the confirmation and the
    // message below follow from the final one.
    analysis.risk_level = level_named(row.at("level").get<std::string>());
    analysis.operation_type = filled(row.at("operationType").get<std::string>(), effect);
    // A blocked statement asks for no confirmation, as neither of these two levels applies to it.
    analysis.requires_confirmation =
        analysis.risk_level == QueryRiskLevel::warning || analysis.risk_level == QueryRiskLevel::dangerous;
    // A message in the row of a safe effect is ignored, while its details and estimate are still
    // passed on.
    if (analysis.risk_level != QueryRiskLevel::safe) analysis.message = optional_text(row, "message", effect);
    analysis.details = optional_text(row, "details", effect);
    analysis.estimated_affected_rows = optional_text(row, "estimatedAffectedRows", effect);
    if (row.contains("suggestions"))
        for (const auto& suggestion : row["suggestions"])
            analysis.suggestions.push_back(filled(suggestion.get<std::string>(), effect));
    return analysis;
}

}  // namespace zentrova::domain::services
