#include "infrastructure/database/pg_parser.hpp"

#include "base/runtime.hpp"
#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"

#include <pg_query.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// The scanner's setting, one per thread in the library: set before every parse on the thread
// that parses.
extern "C" __thread bool standard_conforming_strings;

namespace zentrova::infrastructure::database {

namespace {

std::atomic<std::uint64_t> parsed_bytes{0};
std::atomic<std::uint64_t> scanned_bytes{0};
std::atomic<std::uint64_t> output_bytes{0};

// One past the JSON value (object, array, string or scalar) that begins at `at`, in one pass.
std::size_t end_of_value(std::string_view json, std::size_t at) {
    int depth = 0;
    const char* const data = json.data();
    const std::size_t size = json.size();
    for (std::size_t i = at; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            while (true) {
                const void* quote = std::memchr(data + i + 1, '"', size - i - 1);
                if (!quote) return size;
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                // Escaped when an odd number of backslashes stands before it.
                std::size_t slashes = 0;
                while (data[i - 1 - slashes] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
            }
            if (depth == 0) return i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) return i + 1;
        } else if (depth == 0 && c == ',') {
            return i;
        }
    }
    return size;
}

// One past the value at `at`, a scalar's too (end_of_value reads one to the end of its object).
std::size_t skip_value(std::string_view json, std::size_t at) {
    if (at < json.size() && (json[at] == '{' || json[at] == '[' || json[at] == '"')) return end_of_value(json, at);
    while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != ']') ++at;
    return at;
}

// The number at `at`, 0 when there is none.
std::size_t number_at(std::string_view json, std::size_t at) {
    std::size_t value = 0;
    for (std::size_t i = at; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::size_t>(json[i] - '0');
    return value;
}

// Offsets in the tree count bytes of the text given to the parser.
std::string statement_text(std::string_view text, std::size_t location, std::size_t length) {
    if (location >= text.size()) return {};
    std::string_view piece = length == 0 ? text.substr(location) : text.substr(location, length);
    return std::string(domain::services::trim_unicode(piece));
}

// The statements of the library's {"version":...,"stmts":[{"stmt":{...},"stmt_location":N,
// "stmt_len":M},...]}, each a part of the JSON text read into a tree only when graded: for a
// text of many megabytes the whole tree is ten times larger.
bool cut_statements(const std::shared_ptr<const char>& output, std::string_view input,
                    std::vector<ParsedStatement>& out) {
    const std::string_view json(output.get());
    static constexpr std::string_view kList = "\"stmts\":[";
    const std::size_t list = json.find(kList);
    if (list == std::string_view::npos) return json.find("\"stmts\"") == std::string_view::npos;
    std::size_t i = list + kList.size();
    static constexpr std::string_view kStmt = "\"stmt\":";
    static constexpr std::string_view kLocation = "\"stmt_location\":";
    static constexpr std::string_view kLength = "\"stmt_len\":";
    while (i < json.size() && json[i] != ']') {
        if (json[i] == ',') {
            ++i;
            continue;
        }
        if (json[i] != '{') return false;
        // The element's fields, in the library's order; one with no node of its own is nothing
        // between two ";".
        std::size_t node_begin = 0, node_end = 0, location = 0, length = 0;
        ++i;
        while (i < json.size() && json[i] != '}') {
            if (json[i] == ',') {
                ++i;
                continue;
            }
            const std::string_view rest = json.substr(i);
            if (rest.starts_with(kStmt)) {
                node_begin = i + kStmt.size();
                node_end = end_of_value(json, node_begin);
                i = node_end;
            } else if (rest.starts_with(kLocation)) {
                location = number_at(json, i + kLocation.size());
                i = skip_value(json, i + kLocation.size());
            } else if (rest.starts_with(kLength)) {
                length = number_at(json, i + kLength.size());
                i = skip_value(json, i + kLength.size());
            } else {
                const std::size_t colon = json.find(':', end_of_value(json, i));
                if (colon == std::string_view::npos) return false;
                i = skip_value(json, colon + 1);
            }
        }
        if (i >= json.size()) return false;
        ++i;
        if (node_end == 0) continue;
        std::string statement = statement_text(input, location, length);
        if (statement.empty()) continue;
        out.push_back({std::move(statement), output, node_begin, node_end - node_begin});
    }
    return i < json.size();
}

// A text larger than this is parsed in pieces, each ending at a ";" of its own: the library's
// parse of a whole script holds its tree and its JSON all at once, forty times the text at
// its peak.
constexpr std::size_t kPiecesFrom = 64 * 1024;
// About the size of a piece: small enough that the grading of the first starts soon and few
// are held at once, large enough that the library's cost of a call stays a small part.
constexpr std::size_t kPieceBytes = 16 * 1024;
// Pieces that may fail before the whole text is parsed in one, as before: a ";" the scanner
// ends a statement at may lie inside one (BEGIN ATOMIC, a rule's actions), where the piece
// ends too early and is tried again to a later ";".
constexpr int kPieceFailures = 16;

// Parses `piece`, whose offset in the text is `offset`, adding its statements to `out`; false
// when it cannot be read, with `ends_early` set when the parser stopped at its end.
bool parse_piece(std::string_view piece, bool standard_strings, std::size_t offset, std::vector<ParsedStatement>& out,
                 std::optional<std::string>* error, bool* ends_early = nullptr) {
    const std::string input(piece);
    standard_conforming_strings = standard_strings;
    PgQueryParseResult result = pg_query_parse(input.c_str());
    standard_conforming_strings = true;
    parsed_bytes.fetch_add(input.size(), std::memory_order_relaxed);
    if (result.parse_tree) output_bytes.fetch_add(std::strlen(result.parse_tree), std::memory_order_relaxed);
    if (result.error) {
        if (error) *error = result.error->message ? result.error->message : "syntax error";
        // The cursor counts characters from 1; at the end of input it is past the last one,
        // or in the trailing blanks.
        if (ends_early) {
            const auto cursor = static_cast<std::size_t>(std::max(result.error->cursorpos, 0));
            std::size_t characters = 0;
            for (const char c : piece) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            *ends_early = cursor == 0 || cursor + 64 >= characters;
        }
        pg_query_free_parse_result(result);
        return false;
    }
    // The statements share the library's output, freed with the last of them.
    std::shared_ptr<const char> output(result.parse_tree,
                                       [result](const char*) { pg_query_free_parse_result(result); });
    const std::size_t first = out.size();
    if (!cut_statements(output, piece, out)) {
        out.resize(first);
        if (error) *error = "unreadable parse tree";
        return false;
    }
    for (std::size_t i = first; i < out.size(); ++i) out[i].offset = offset;
    return true;
}

// Just past each ";" where the scanner ends a statement, but for those inside a BEGIN ATOMIC
// body or a rule's parenthesized actions, as far as a glance at the words tells (a piece that
// still ends inside a statement fails to parse, and is tried longer); none when the scanner
// cannot read the text.
std::optional<std::vector<std::size_t>> scanner_cuts(std::string_view input, bool standard_strings) {
    standard_conforming_strings = standard_strings;
    PgQuerySplitResult split = pg_query_split_with_scanner(std::string(input).c_str());
    standard_conforming_strings = true;
    scanned_bytes.fetch_add(input.size(), std::memory_order_relaxed);
    std::vector<std::size_t> cuts;
    bool in_body = false;
    long open = 0;
    int open_for = 0;
    if (!split.error)
        for (int i = 0; i < split.n_stmts; ++i) {
            const auto location = static_cast<std::size_t>(split.stmts[i]->stmt_location);
            const auto end = location + static_cast<std::size_t>(split.stmts[i]->stmt_len);
            if (end > input.size()) break;
            const std::string_view words = domain::services::trim_unicode(input.substr(location, end - location));
            std::string upper(words.size() <= 8 ? words : std::string_view());
            for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            if (in_body && upper == "END") in_body = false;
            for (std::string_view opener : {"BEGIN ATOMIC", "begin atomic"})
                if (words.find(opener) != std::string_view::npos) in_body = true;
            open += std::count(words.begin(), words.end(), '(') - std::count(words.begin(), words.end(), ')');
            // A parenthesis in a string or a comment is counted too: after a while the count
            // is let go, as a cut inside a statement only costs the piece's parse.
            open_for = open > 0 ? open_for + 1 : 0;
            if (open < 0 || open_for > 64) open = 0;
            if (!in_body && open == 0 && split.stmts[i]->stmt_len > 0 && end < input.size() && input[end] == ';')
                cuts.push_back(end + 1);
        }
    const bool split_failed = split.error != nullptr;
    pg_query_free_split_result(split);
    if (split_failed) return std::nullopt;
    return cuts;
}

// Where the pieces may end. Without a backslash the two settings read every string alike, and
// the statement splitter's ";"s (outside parentheses and routine bodies, by the server's
// lexical rules) are found in one pass of a light lexer, a fraction of the scanner's cost.
std::optional<std::vector<std::size_t>> piece_cuts(std::string_view input, bool standard_strings) {
    if (input.find('\\') != std::string_view::npos) return scanner_cuts(input, standard_strings);
    std::vector<std::size_t> cuts = postgres_statement_ends(input);
    for (std::size_t& cut : cuts) ++cut;
    return cuts;
}

// The text's statements parsed piece by piece, cut at `cuts`; false when a piece does not
// parse but for ending too early, or too often, so that the text is parsed whole, or when
// `stop` is set.
bool parse_cut_pieces(std::string_view input, bool standard_strings, std::vector<std::size_t> cuts,
                      const std::function<void(std::vector<ParsedStatement>&)>& each, const std::atomic<bool>& stop,
                      std::size_t from = 0) {
    cuts.push_back(input.size());
    std::size_t begin = from;
    std::size_t wanted = kPieceBytes;
    int failures = 0;
    for (const std::size_t cut : cuts) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (cut <= begin || (cut - begin < wanted && cut != input.size())) continue;
        bool ends_early = false;
        std::vector<ParsedStatement> statements;
        if (parse_piece(input.substr(begin, cut - begin), standard_strings, begin, statements, nullptr, &ends_early)) {
            each(statements);
            begin = cut;
            wanted = kPieceBytes;
            continue;
        }
        if (!ends_early || ++failures >= kPieceFailures) return false;
        // The next ";" first, then pieces twice as long: past a rule's actions or a long body.
        wanted = failures % 4 != 0 ? cut - begin + 1 : (cut - begin) * 2;
    }
    return begin == input.size();
}

// Pieces parsed and read ahead of the one being graded: enough to keep the parsing thread
// busy, few enough that their outputs stay a small part of the text's whole parse.
constexpr std::size_t kPiecesAhead = 1;

// The pieces from `from` on, parsed one after another on a thread of their own while the
// calling thread grades the one before.
bool parse_one_ahead(std::string_view input, bool standard_strings, std::vector<std::size_t> cuts_from,
                     const std::function<void(std::vector<ParsedStatement>&)>& each, std::size_t from) {
    std::optional<std::vector<std::size_t>> cuts = std::move(cuts_from);
    std::atomic<bool> stop = false;
    if (base::usable_processors() < 2)
        return parse_cut_pieces(input, standard_strings, std::move(*cuts), each, stop, from);

    // The parse of the next pieces and the grading of this one run side by side: a long text
    // is graded in about the time of the longer of the two instead of both.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<ParsedStatement>> ready;
    bool done = false;
    bool parsed = false;
    std::thread parser;
    const auto parse_ahead = [&] {
        bool ok = false;
        // A piece that cannot be held (no memory) ends the pieces: the text is then parsed
        // whole on the calling thread, which reports the failure there.
        try {
            ok = parse_cut_pieces(input, standard_strings, std::move(*cuts),
                                         [&](std::vector<ParsedStatement>& statements) {
                                             for (auto& statement : statements) statement.read_ahead();
                                             std::unique_lock lock(mutex);
                                             changed.wait(lock, [&] { return ready.size() < kPiecesAhead || stop; });
                                             if (stop) return;
                                             ready.push_back(std::move(statements));
                                             changed.notify_all();
                                         },
                                         stop, from);
        } catch (...) {
            ok = false;
        }
        // The library frees the thread's own memory context as the thread ends.
        std::lock_guard lock(mutex);
        done = true;
        parsed = ok;
        changed.notify_all();
    };
    try {
        parser = std::thread(parse_ahead);
    } catch (const std::system_error&) {
        return parse_cut_pieces(input, standard_strings, std::move(*cuts), each, stop, from);
    }
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        parser.join();
    };
    try {
        while (true) {
            std::vector<ParsedStatement> statements;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !ready.empty() || done; });
                if (ready.empty()) break;
                statements = std::move(ready.front());
                ready.pop_front();
                changed.notify_all();
            }
            each(statements);
        }
    } catch (...) {
        finish();
        throw;
    }
    parser.join();
    return parsed;
}

// The pieces as parse_cut_pieces first cuts them, none of them failing: each at the first cut
// at least kPieceBytes past the one before, the last at the end.
std::vector<std::pair<std::size_t, std::size_t>> planned_pieces(std::size_t size, const std::vector<std::size_t>& cuts) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t begin = 0;
    const auto add = [&](std::size_t cut) {
        if (cut <= begin || (cut - begin < kPieceBytes && cut != size)) return;
        pieces.emplace_back(begin, cut);
        begin = cut;
    };
    for (const std::size_t cut : cuts) add(cut);
    add(size);
    return pieces;
}

// Threads that parse pieces side by side, each the next piece not yet taken, while the calling
// thread grades them in order: one such thread parses about as fast as the grading goes, so a
// long text would wait on it alone.
constexpr std::size_t kParsingThreads = 2;

bool parse_in_pieces(std::string_view input, bool standard_strings,
                     const std::function<void(std::vector<ParsedStatement>&)>& each) {
    std::optional<std::vector<std::size_t>> cuts = piece_cuts(input, standard_strings);
    if (!cuts) return false;
    const auto pieces = planned_pieces(input.size(), *cuts);
    const std::size_t threads = std::min<std::size_t>(kParsingThreads, base::usable_processors() - 1);
    if (threads < 2 || pieces.size() < 3) return parse_one_ahead(input, standard_strings, std::move(*cuts), each, 0);

    struct Parsed {
        bool ok = false;
        bool ends_early = false;
        std::vector<ParsedStatement> statements;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::size_t, Parsed> ready;  // by piece
    std::size_t next_to_parse = 0;
    std::size_t next_to_grade = 0;
    bool stop = false;
    std::size_t running = 0;
    // A piece is parsed only this far ahead of the one graded: the outputs held stay a few
    // pieces' worth.
    const std::size_t ahead = threads + 1;
    const auto parse_ahead = [&] {
        while (true) {
            std::size_t piece = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next_to_parse < next_to_grade + ahead; });
                if (stop || next_to_parse >= pieces.size()) break;
                piece = next_to_parse++;
            }
            Parsed parsed;
            try {
                const auto [begin, end] = pieces[piece];
                parsed.ok = parse_piece(input.substr(begin, end - begin), standard_strings, begin, parsed.statements,
                                        nullptr, &parsed.ends_early);
                if (parsed.ok)
                    for (auto& statement : parsed.statements) statement.read_ahead();
            } catch (...) {
                // A piece that cannot be held (no memory): read again on the calling thread.
                parsed = {};
                parsed.ends_early = true;
            }
            std::lock_guard lock(mutex);
            const bool failed = !parsed.ok;
            ready.emplace(piece, std::move(parsed));
            changed.notify_all();
            if (failed) break;
        }
        // The library frees the thread's own memory context as the thread ends.
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> parsers;
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        for (auto& parser : parsers) parser.join();
    };
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            parsers.emplace_back(parse_ahead);
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    if (parsers.empty()) return parse_one_ahead(input, standard_strings, std::move(*cuts), each, 0);
    try {
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            Parsed parsed;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready.contains(piece) || running == 0; });
                auto found = ready.find(piece);
                if (found == ready.end()) {
                    // Every thread stopped at a piece that failed before this one was taken.
                    lock.unlock();
                    finish();
                    return parse_one_ahead(input, standard_strings, std::move(*cuts), each, pieces[piece].first);
                }
                parsed = std::move(found->second);
                ready.erase(found);
                next_to_grade = piece + 1;
                changed.notify_all();
            }
            if (!parsed.ok) {
                // A piece that ends inside a statement (a routine's BEGIN ATOMIC body, a rule's
                // actions) is cut again from here, one piece at a time, as if read so from the
                // start; one that cannot be read at all has the text parsed whole.
                finish();
                if (!parsed.ends_early) return false;
                return parse_one_ahead(input, standard_strings, std::move(*cuts), each, pieces[piece].first);
            }
            each(parsed.statements);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return true;
}

}  // namespace

int parser_major_version() { return PG_VERSION_NUM / 10000; }

ParserReadings parser_readings() {
    return {parsed_bytes.load(std::memory_order_relaxed), scanned_bytes.load(std::memory_order_relaxed),
            output_bytes.load(std::memory_order_relaxed)};
}

PostgresParse parse_postgres(std::string_view text, bool standard_strings) {
    // The server stops at a NUL byte; so does the parser, and offsets stay those of this text.
    const std::string_view input = text.substr(0, text.find('\0'));
    PostgresParse out;
    const auto keep = [&](std::vector<ParsedStatement>& statements) {
        for (auto& statement : statements) out.statements.push_back(std::move(statement));
    };
    if (input.size() <= kPiecesFrom || !parse_in_pieces(input, standard_strings, keep)) {
        out.statements.clear();
        if (!parse_piece(input, standard_strings, 0, out.statements, &out.error)) out.statements.clear();
    }
    return out;
}

bool parse_postgres_pieces(std::string_view text, bool standard_strings,
                           const std::function<void(std::vector<ParsedStatement>&)>& each) {
    const std::string_view input = text.substr(0, text.find('\0'));
    return input.size() > kPiecesFrom && parse_in_pieces(input, standard_strings, each);
}

std::optional<std::string> parse_plpgsql_function(std::string_view create_function) {
    const std::string input(create_function.substr(0, create_function.find('\0')));
    PgQueryPlpgsqlParseResult result = pg_query_parse_plpgsql(input.c_str());
    std::optional<std::string> out;
    if (!result.error && result.plpgsql_funcs) out = result.plpgsql_funcs;
    pg_query_free_plpgsql_parse_result(result);
    return out;
}

void ParsedStatement::read_ahead() {
    auto tree = PgJsonTree::read(tree_json());
    read_ahead_ = std::make_shared<PgJsonTree>(tree ? std::move(*tree) : PgJsonTree());
}

PgJsonTree ParsedStatement::tree() const {
    if (auto ahead = std::exchange(read_ahead_, nullptr); ahead && ahead.use_count() == 1) return std::move(*ahead);
    auto tree = PgJsonTree::read(tree_json());
    return tree ? std::move(*tree) : PgJsonTree();
}

}  // namespace zentrova::infrastructure::database
