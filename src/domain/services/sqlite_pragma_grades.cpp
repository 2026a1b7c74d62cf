#include "domain/services/sqlite_pragma_grades.hpp"

#include "domain/services/statement_effects.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zentrova::domain::services {

namespace {

// Only ASCII letters change, whatever the locale, and other bytes pass through: 'a' is 97, and 97
// - 32 = 65 is 'A'.
std::string folded(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// The comparison is exact and the lists are in upper case, so a word has to be folded before it is
// looked up.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// They take an argument and still only read.
constexpr std::array<std::string_view, 10> kReadsWithArgument = {
    "TABLE_INFO", "TABLE_XINFO", "TABLE_LIST", "INDEX_INFO", "INDEX_XINFO",
    "INDEX_LIST", "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK", "INTEGRITY_CHECK", "QUICK_CHECK"};

// Settings of one connection and maintenance that keeps every row as it is.
constexpr std::array<std::string_view, 33> kConnection = {
    "FOREIGN_KEYS", "BUSY_TIMEOUT", "CACHE_SIZE", "CACHE_SPILL", "OPTIMIZE", "WAL_CHECKPOINT",
    "WAL_AUTOCHECKPOINT", "SHRINK_MEMORY", "RECURSIVE_TRIGGERS", "CASE_SENSITIVE_LIKE", "DEFER_FOREIGN_KEYS",
    "QUERY_ONLY", "TEMP_STORE", "THREADS", "MMAP_SIZE", "REVERSE_UNORDERED_SELECTS", "AUTOMATIC_INDEX",
    "CELL_SIZE_CHECK", "CHECKPOINT_FULLFSYNC", "FULLFSYNC", "IGNORE_CHECK_CONSTRAINTS", "SOFT_HEAP_LIMIT",
    "HARD_HEAP_LIMIT", "SYNCHRONOUS", "TRUSTED_SCHEMA", "ANALYSIS_LIMIT", "READ_UNCOMMITTED",
    "SHORT_COLUMN_NAMES", "FULL_COLUMN_NAMES", "COUNT_CHANGES", "EMPTY_RESULT_CALLBACKS", "LOCKING_MODE",
    "JOURNAL_SIZE_LIMIT"};

// They change the file itself or the schema stored in it.
constexpr std::array<std::string_view, 11> kFileOrSchema = {
    "JOURNAL_MODE", "WRITABLE_SCHEMA", "USER_VERSION", "SCHEMA_VERSION", "APPLICATION_ID", "PAGE_SIZE",
    "AUTO_VACUUM", "MAX_PAGE_COUNT", "INCREMENTAL_VACUUM", "ENCODING", "LEGACY_FILE_FORMAT"};

// Both tests expect an upper-cased value. A spelling that neither knows, such as 2, is neither
// true nor false.
bool is_true(std::string_view value) { return value == "ON" || value == "1" || value == "TRUE" || value == "YES"; }
bool is_false(std::string_view value) { return value == "OFF" || value == "0" || value == "FALSE" || value == "NO"; }

}  // namespace

bool sqlite_pragma_reads_with_argument(std::string_view name) { return listed(kReadsWithArgument, folded(name, true)); }

namespace {

QueryAnalysis pragma_grade(StatementEffect kind, const std::string& shown) {
    Effect effect{kind};
    effect.pragma = shown;
    return grade_of(effect);
}

}  // namespace

QueryAnalysis grade_sqlite_pragma(std::string_view name, std::optional<std::string_view> value) {
    const std::string upper = folded(name, true);
    const std::string shown = folded(name, false);
    // This has to come before the value is looked at: in table_info(t) the "t" arrives as a value
    // and would otherwise be graded as a setting being changed.
    if (sqlite_pragma_reads_with_argument(name)) return QueryAnalysis::safe();
    if (listed(kConnection, upper)) {
        const std::string setting = value ? folded(*value, true) : std::string();
        // Each test names the harmless spellings, so an unknown one falls on the asking side:
        // foreign_keys = 2 is not true and asks, and ignore_check_constraints = 2 is not false and
        // asks too.
        const bool lets_bad_data_in = value && ((upper == "FOREIGN_KEYS" && !is_true(setting)) ||
                                                (upper == "IGNORE_CHECK_CONSTRAINTS" && !is_false(setting)));
        if (!lets_bad_data_in) return QueryAnalysis::safe();
        return pragma_grade(StatementEffect::pragma_switches_off_check, shown);
    }
    // incremental_vacuum gives pages back to the file system whenever it runs.
    if (!value && upper != "INCREMENTAL_VACUUM") return QueryAnalysis::safe();
    if (listed(kFileOrSchema, upper)) return pragma_grade(StatementEffect::pragma_changes_file, shown);
    return pragma_grade(StatementEffect::pragma_changes_setting, shown);
}

}  // namespace zentrova::domain::services
