/*
 * Maps a column's declared type to one of a few type names, then lets that name choose how each
 * stored value is read into a cell. The storage class is taken before the value, and each typed
 * read refuses the classes it does not cover, so numbers are not converted to text or back. On a
 * mismatch, integer and real columns go to sqlite_fallback_cell, while BOOLEAN and BLOB columns
 * give null. The statement must be standing on a row while cells are read.
 */
#include "infrastructure/database/sqlite_cells.hpp"

#include "base/json_as_stored.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace zentrova::infrastructure::database {

namespace {

using domain::entities::CellValue;
using domain::entities::Json;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The typed reads, each succeeding only for the storage classes SQLite can give without
// converting the value.
struct StoredValue {
    sqlite3_stmt* statement;
    int column;
    // Initialised from the two members above, so it must stay declared after them. SQLite leaves
    // the reported type undefined once a value has been converted, which is why it is taken before
    // any read.
    int storage = sqlite3_column_type(statement, column);

    std::optional<std::int64_t> integer() const {
        if (storage != SQLITE_INTEGER) return std::nullopt;
        return sqlite3_column_int64(statement, column);
    }
    std::optional<double> floating() const {
        if (storage != SQLITE_FLOAT) return std::nullopt;
        return sqlite3_column_double(statement, column);
    }
    std::optional<std::string> text() const {
        if (storage != SQLITE_TEXT) return std::nullopt;
        const auto* data = sqlite3_column_text(statement, column);
        return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    std::optional<std::string> bytes_as_hex() const {
        if (storage != SQLITE_TEXT && storage != SQLITE_BLOB) return std::nullopt;
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        // For a zero-length BLOB SQLite returns a null pointer and a size of 0; the loop in
        // sqlite_hex_text then touches no byte and the result is the bare prefix.
        return sqlite_hex_text(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
};

// Text that opens like JSON and parses whole as JSON becomes that value, unless Json would not
// hold it as written (nested deeper than the program's readers walk, a number that would come
// back rounded, a key named twice): such text stays text, character for character.
CellValue text_or_json(std::string text) {
    // Looking at the first character keeps scalars as text: a stored "12" or "true" is valid JSON
    // but is never parsed, nor is text with white space before its brace.
    const bool opens_like_json = !text.empty() && (text.front() == '{' || text.front() == '[');
    if (auto document = opens_like_json ? base::read_json_as_stored(text, /*keys_may_repeat=*/true) : std::nullopt)
        return CellValue::json(std::move(*document));
    return CellValue::text(std::move(text));
}

}  // namespace

std::string sqlite_column_type_name(const char* declared_type) {
    if (!declared_type) return "NULL";
    std::string t = ascii_lower(declared_type);
    if (t == "int4" || t == "int8") return "INTEGER";
    if (t == "bool" || t == "boolean") return "BOOLEAN";
    if (t == "date") return "DATE";
    if (t == "time") return "TIME";
    if (t == "datetime" || t == "timestamp") return "DATETIME";
    // From here on, part of the name is enough and the first match wins, so the order matters:
    // "varchar(20)" gives TEXT, but "point" gives INTEGER because it holds "int". A name that
    // matches nothing, such as "decimal(10,2)", ends as "NULL".
    if (contains(t, "int")) return "INTEGER";
    if (contains(t, "char") || contains(t, "clob") || contains(t, "text")) return "TEXT";
    if (contains(t, "blob")) return "BLOB";
    if (contains(t, "real") || contains(t, "floa") || contains(t, "doub")) return "REAL";
    // Before the first row SQLite reports every column's storage class as NULL.
    return "NULL";
}

std::string sqlite_hex_text(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 + size * 2);
    out += "\\x";
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, then low: the bytes 10 and 255 come out as "0aff" after the prefix.
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

// A BLOB matches none of these reads and becomes null. Text is returned as it is, without the JSON
// attempt that sqlite_cell_value makes.
CellValue sqlite_fallback_cell(sqlite3_stmt* statement, int column) {
    StoredValue value{statement, column};
    if (auto t = value.text()) return CellValue::text(std::move(*t));
    if (auto i = value.integer()) return CellValue::integer(*i);
    if (auto f = value.floating()) return CellValue::floating(*f);
    return CellValue::null();
}

CellValue sqlite_cell_value(sqlite3_stmt* statement, int column, std::string_view type_name) {
    StoredValue value{statement, column};
    if (value.storage == SQLITE_NULL) return CellValue::null();
    std::string t = ascii_upper(type_name);

    // SQLite lets a column hold values of another class, so "abc" stored in an INTEGER column
    // arrives here, fails the integer read and comes back as text through the fallback.
    if (contains(t, "INT")) {
        if (auto i = value.integer()) return CellValue::integer(*i);
        return sqlite_fallback_cell(statement, column);
    }
    if (contains(t, "REAL") || contains(t, "FLOA") || contains(t, "DOUB")) {
        if (auto f = value.floating()) return CellValue::floating(*f);
        return sqlite_fallback_cell(statement, column);
    }
    if (t == "BOOLEAN" || t == "BOOL") {
        // The boolean read and the integer read both need an INTEGER: anything else is null.
        if (auto i = value.integer()) return CellValue::boolean(*i != 0);
        return CellValue::null();
    }
    if (t == "BLOB") {
        // Text stored in a BLOB column is shown as its bytes too: "abc" becomes "616263" after the
        // prefix.
        if (auto hex = value.bytes_as_hex()) return CellValue::text(std::move(*hex));
        return CellValue::null();
    }
    // Reached by TEXT, the date and time names and "NULL", the name of computed columns. The
    // value's own class decides here, so a DATE column holding an integer gives an integer cell.
    if (auto i = value.integer()) return CellValue::integer(*i);
    if (auto f = value.floating()) return CellValue::floating(*f);
    if (auto text = value.text()) return text_or_json(std::move(*text));
    if (auto hex = value.bytes_as_hex()) return CellValue::text(std::move(*hex));
    return CellValue::null();
}

}  // namespace zentrova::infrastructure::database
