#include "infrastructure/database/pg_parser.hpp"

#include "domain/services/unicode_text.hpp"
#include "infrastructure/database/pg_parsing_threads.hpp"
#include "infrastructure/database/pg_statement_splitter.hpp"

#include <pg_query.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

// The scanner's setting, one per thread in the library: set before every parse on the thread
// that parses.
extern "C" __thread bool standard_conforming_strings;

namespace zentrova::infrastructure::database {

namespace {

std::atomic<std::uint64_t> parsed_bytes{0};
std::atomic<std::uint64_t> scanned_bytes{0};
std::atomic<std::uint64_t> output_bytes{0};
std::atomic<std::uint64_t> plpgsql_parsed_bytes{0};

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
std::string_view statement_text(std::string_view text, std::size_t location, std::size_t length) {
    if (location >= text.size()) return {};
    std::string_view piece = length == 0 ? text.substr(location) : text.substr(location, length);
    return domain::services::trim_unicode(piece);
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
        const std::string_view statement = statement_text(input, location, length);
        if (statement.empty()) continue;
        out.push_back({std::string(statement), statement, output, node_begin, node_end - node_begin});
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

// Where the pieces of a text end, each at a ";" where the server ends a statement, found as
// the pieces are taken: the first piece is parsed before the rest of the text is read for
// its ends.
class PieceCuts {
public:
    // Without a backslash the two settings read every string alike, and the statement
    // splitter's ";"s (outside parentheses and routine bodies, by the server's lexical rules)
    // are found by a light lexer, a fraction of the scanner's cost; with one, the scanner
    // reads the whole text at once.
    PieceCuts(std::string_view input, bool standard_strings) : input_(input) {
        if (input.find('\\') != std::string_view::npos) {
            scanned_ = scanner_cuts(input, standard_strings);
            readable_ = scanned_.has_value();
        }
    }

    // False where the scanner cannot read the text.
    bool readable() const { return readable_; }

    // The end of the piece that begins at `begin` (the text's start or a cut): the first cut
    // at least `wanted` bytes on, else the text's end. Asked of one piece at a time, each
    // beginning where the one before ends.
    std::size_t end_of_piece(std::size_t begin, std::size_t wanted) const {
        if (scanned_) {
            auto cut = std::lower_bound(scanned_->begin(), scanned_->end(), begin + wanted);
            return cut == scanned_->end() ? input_.size() : *cut;
        }
        while (true) {
            if (auto cut = std::lower_bound(found_.begin(), found_.end(), begin + wanted); cut != found_.end())
                return *cut;
            if (read_to_ == input_.size()) return input_.size();
            read_on(std::max(begin + wanted, read_to_) - read_to_ + kPartBeyond);
        }
    }

    // Every cut from `from` (the text's start or a cut) on, in order.
    std::vector<std::size_t> from(std::size_t from) const {
        std::vector<std::size_t> cuts;
        if (!scanned_) {
            while (read_to_ < input_.size()) read_on(input_.size() - read_to_);
        }
        const std::vector<std::size_t>& all = scanned_ ? *scanned_ : found_;
        std::copy(std::upper_bound(all.begin(), all.end(), from), all.end(), std::back_inserter(cuts));
        return cuts;
    }

    // Where each statement of the text ends, at its ";" (the statement splitter's ends of the
    // whole text), where the light lexer has read all of it: the pieces' ends were found by
    // the splitter's own rules, so the text need not be read again to be split.
    std::optional<std::vector<std::size_t>> statement_ends() const {
        if (scanned_ || read_to_ != input_.size()) return std::nullopt;
        std::vector<std::size_t> ends;
        ends.reserve(found_.size());
        for (const std::size_t cut : found_) ends.push_back(cut - 1);
        return ends;
    }

private:
    // Reads the text for its cuts from where it has been read to, `part` bytes or more on. A
    // statement ends where a ";" stands outside everything that holds one, and the lexer reads
    // a part of the text as it reads the whole up to where the part ends: a token runs to a
    // closing quote or the end of the part, whichever comes first. So the ends it finds in a
    // part from a cut on are those of the whole text, and the text is read once, a part at a
    // time, each from the last cut found.
    void read_on(std::size_t part) const {
        for (;; part *= 2) {
            if (read_to_ + part >= input_.size()) part = input_.size() - read_to_;
            const std::size_t before = found_.size();
            for (const std::size_t end : postgres_statement_ends(input_.substr(read_to_, part)))
                found_.push_back(read_to_ + end + 1);
            if (read_to_ + part == input_.size()) {
                read_to_ = input_.size();
                return;
            }
            if (found_.size() > before) {
                read_to_ = found_.back();
                return;
            }
        }
    }

    // Read past the piece's size for its end: most statements are shorter.
    static constexpr std::size_t kPartBeyond = 4 * 1024;
    std::string_view input_;
    std::optional<std::vector<std::size_t>> scanned_;
    bool readable_ = true;
    // The cuts found so far, in order: every one before `read_to_` (the text's start or a cut),
    // up to which the text has been read. Asked under the pieces' lock, or on one thread.
    mutable std::vector<std::size_t> found_;
    mutable std::size_t read_to_ = 0;
};

// The text's statements parsed piece by piece on the calling thread, from `from` (the text's
// start or a cut) on; false when a piece does not parse but for ending too early, or too
// often, so that the text is parsed whole.
bool parse_cut_pieces(std::string_view input, bool standard_strings, const PieceCuts& piece_cuts,
                      const PieceReader& read, const PieceGrader& each, std::size_t from) {
    std::vector<std::size_t> cuts = piece_cuts.from(from);
    cuts.push_back(input.size());
    std::size_t begin = from;
    std::size_t wanted = kPieceBytes;
    int failures = 0;
    for (const std::size_t cut : cuts) {
        if (cut <= begin || (cut - begin < wanted && cut != input.size())) continue;
        bool ends_early = false;
        std::vector<ParsedStatement> statements;
        if (parse_piece(input.substr(begin, cut - begin), standard_strings, begin, statements, nullptr, &ends_early)) {
            const std::unique_ptr<PieceReading> reading = read(statements);
            each(statements, reading.get());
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

// The pieces parsed, and read, side by side on the kept threads (pg_parsing_threads.hpp) and
// on the calling thread, each the next piece not yet taken, while the calling thread hands
// them to `each` in order: waiting for the next piece to grade, it parses one itself.
class PiecesSideBySide {
public:
    PiecesSideBySide(std::string_view input, bool standard_strings, const PieceCuts& cuts, const PieceReader& read)
        : state_(std::make_shared<State>()), input_(input), standard_strings_(standard_strings), cuts_(cuts),
          read_(read) {}

    PiecesSideBySide(const PiecesSideBySide&) = delete;
    PiecesSideBySide& operator=(const PiecesSideBySide&) = delete;
    ~PiecesSideBySide() { finish(); }

    // Hands the pieces to `each` in order. False when one of them does not parse, with where
    // it begins in `failed` and whether it ended too early in `ends_early`.
    bool run(const PieceGrader& each, std::size_t& failed, bool& ends_early) {
        const std::size_t helpers = std::min(parsing_thread_count(), input_.size() / kPieceBytes);
        // A job that starts once the pieces are done does nothing, and is not waited for: the
        // kept threads may all be busy with another text's pieces (one of them the text that
        // holds this one, a routine's long body), and this thread parses every piece no other
        // thread takes. The state is shared, as such a job still looks at it.
        for (std::size_t i = 0; i < helpers; ++i)
            if (!run_on_parsing_thread([this, state = state_] {
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->stop) return;
                        ++state->active;
                    }
                    parse_ahead(*state);
                }))
                break;
        for (std::size_t piece = 0;; ++piece) {
            std::optional<Parsed> parsed = next(piece);
            if (!parsed) break;
            if (!parsed->ok) {
                finish();
                failed = parsed->begin;
                ends_early = parsed->ends_early;
                return false;
            }
            each(parsed->statements, parsed->reading.get());
            spend(std::move(*parsed));
        }
        finish();
        return true;
    }

private:
    struct Parsed {
        std::size_t begin = 0;
        bool ok = false;
        bool ends_early = false;
        std::vector<ParsedStatement> statements;
        std::unique_ptr<PieceReading> reading;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::size_t, Parsed> ready;  // by piece
        std::size_t taken = 0;                // pieces taken to parse
        std::size_t next_begin = 0;           // where the next piece to take begins
        std::size_t next_to_grade = 0;
        std::size_t active = 0;  // jobs started and not yet done
        bool stop = false;
        // Pieces graded, whose trees and outputs a job lets go before it parses the next.
        std::vector<Parsed> spent;
    };

    // A piece is taken only this far ahead of the one graded: the outputs held stay a few
    // pieces' worth.
    std::size_t ahead() const { return parsing_thread_count() + 2; }

    bool can_take(const State& state) const {
        return state.next_begin < input_.size() && state.taken < state.next_to_grade + ahead();
    }

    // The next piece to parse, its number and where it begins and ends, with the state's lock
    // held: its end is where the next one begins.
    std::tuple<std::size_t, std::size_t, std::size_t> take(State& state) const {
        const std::size_t begin = state.next_begin;
        state.next_begin = cuts_.end_of_piece(begin, kPieceBytes);
        return {state.taken++, begin, state.next_begin};
    }

    Parsed parse(std::size_t begin, std::size_t end) const {
        Parsed parsed;
        parsed.begin = begin;
        parsed.ok = parse_piece(input_.substr(begin, end - begin), standard_strings_, begin, parsed.statements,
                                nullptr, &parsed.ends_early);
        if (parsed.ok) parsed.reading = read_(parsed.statements);
        return parsed;
    }

    void parse_ahead(State& state) const {
        while (true) {
            std::size_t piece = 0, begin = 0, end = 0;
            std::vector<Parsed> spent;
            {
                std::unique_lock lock(state.mutex);
                state.changed.wait(lock, [&] {
                    return state.stop || !state.spent.empty() || state.next_begin >= input_.size() || can_take(state);
                });
                if (!state.spent.empty()) {
                    spent.swap(state.spent);
                    lock.unlock();
                    spent.clear();
                    continue;
                }
                if (state.stop || state.next_begin >= input_.size()) break;
                try {
                    std::tie(piece, begin, end) = take(state);
                } catch (...) {
                    // No memory to read for the piece's end: the calling thread takes it.
                    break;
                }
            }
            Parsed parsed;
            try {
                parsed = parse(begin, end);
            } catch (...) {
                // A piece that cannot be held (no memory): read again on the calling thread.
                parsed = {};
                parsed.begin = begin;
                parsed.ends_early = true;
            }
            std::lock_guard lock(state.mutex);
            const bool failed = !parsed.ok;
            state.ready.emplace(piece, std::move(parsed));
            state.changed.notify_all();
            if (failed) break;
        }
        std::lock_guard lock(state.mutex);
        --state.active;
        state.changed.notify_all();
    }

    // The piece to grade next, parsed by whichever thread took it; none once every piece has
    // been graded.
    std::optional<Parsed> next(std::size_t piece) {
        State& state = *state_;
        std::unique_lock lock(state.mutex);
        while (true) {
            if (auto found = state.ready.find(piece); found != state.ready.end()) {
                Parsed parsed = std::move(found->second);
                state.ready.erase(found);
                state.next_to_grade = piece + 1;
                state.changed.notify_all();
                return parsed;
            }
            if (piece >= state.taken && state.next_begin >= input_.size()) return std::nullopt;
            if (can_take(state)) {
                const auto [mine, begin, end] = take(state);
                // The others may take the next one now.
                state.changed.notify_all();
                lock.unlock();
                Parsed parsed = parse(begin, end);
                lock.lock();
                if (mine == piece) {
                    state.next_to_grade = piece + 1;
                    state.changed.notify_all();
                    return parsed;
                }
                state.ready.emplace(mine, std::move(parsed));
                continue;
            }
            state.changed.wait(lock);
        }
    }

    // A graded piece, let go by a job; by this thread where no job comes to it (the kept
    // threads busy with other texts), so that what is held stays a few pieces' worth.
    void spend(Parsed parsed) {
        std::vector<Parsed> spent;
        {
            std::lock_guard lock(state_->mutex);
            state_->spent.push_back(std::move(parsed));
            if (state_->active == 0 || state_->spent.size() > parsing_thread_count()) spent.swap(state_->spent);
            else state_->changed.notify_all();
        }
    }

    void finish() {
        std::vector<Parsed> spent;
        std::unique_lock lock(state_->mutex);
        state_->stop = true;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->active == 0; });
        spent.swap(state_->spent);
        lock.unlock();
    }

    std::shared_ptr<State> state_;
    std::string_view input_;
    bool standard_strings_;
    const PieceCuts& cuts_;
    const PieceReader& read_;
};

bool parse_in_pieces(std::string_view input, bool standard_strings, const PieceReader& read,
                     const PieceGrader& each, std::optional<std::vector<std::size_t>>* statement_ends) {
    const PieceCuts cuts(input, standard_strings);
    if (!cuts.readable()) return false;
    const auto parsed = [&](bool ok) {
        if (ok && statement_ends) *statement_ends = cuts.statement_ends();
        return ok;
    };
    // A kept thread's own long text is parsed on it alone (on_parsing_thread).
    if (parsing_thread_count() == 0 || on_parsing_thread())
        return parsed(parse_cut_pieces(input, standard_strings, cuts, read, each, 0));
    std::size_t failed = 0;
    bool ends_early = false;
    {
        PiecesSideBySide side_by_side(input, standard_strings, cuts, read);
        if (side_by_side.run(each, failed, ends_early)) return parsed(true);
    }
    // A piece that ends inside a statement (a routine's BEGIN ATOMIC body, a rule's actions) is
    // cut again from there, one piece at a time, as if read so from the start; one that cannot
    // be read at all has the text parsed whole.
    if (!ends_early) return false;
    return parsed(parse_cut_pieces(input, standard_strings, cuts, read, each, failed));
}

}  // namespace

int parser_major_version() { return PG_VERSION_NUM / 10000; }

ParserReadings parser_readings() {
    return {parsed_bytes.load(std::memory_order_relaxed), scanned_bytes.load(std::memory_order_relaxed),
            output_bytes.load(std::memory_order_relaxed), plpgsql_parsed_bytes.load(std::memory_order_relaxed)};
}

PostgresParse parse_postgres(std::string_view text, bool standard_strings) {
    // The server stops at a NUL byte; so does the parser, and offsets stay those of this text.
    const std::string_view input = text.substr(0, text.find('\0'));
    PostgresParse out;
    // The trees are read where the pieces are parsed.
    const PieceReader read_trees = [](std::vector<ParsedStatement>& statements) {
        for (auto& statement : statements) statement.read_ahead();
        return std::unique_ptr<PieceReading>();
    };
    const PieceGrader keep = [&](std::vector<ParsedStatement>& statements, PieceReading*) {
        for (auto& statement : statements) out.statements.push_back(std::move(statement));
    };
    if (input.size() <= kPiecesFrom || !parse_in_pieces(input, standard_strings, read_trees, keep, nullptr)) {
        out.statements.clear();
        if (!parse_piece(input, standard_strings, 0, out.statements, &out.error)) out.statements.clear();
    }
    return out;
}

bool pieces_cut_by_splitter(std::string_view text) {
    const std::string_view input = text.substr(0, text.find('\0'));
    return input.size() > kPiecesFrom && input.find('\\') == std::string_view::npos;
}

bool parse_postgres_pieces(std::string_view text, bool standard_strings, const PieceReader& read,
                           const PieceGrader& each, std::optional<std::vector<std::size_t>>* statement_ends) {
    const std::string_view input = text.substr(0, text.find('\0'));
    return input.size() > kPiecesFrom && parse_in_pieces(input, standard_strings, read, each, statement_ends);
}

namespace {

// PL/pgSQL's parser reads the statement's text and nothing else (the scanner's setting is the
// default whenever no parse of a text is under way), so its answer for a text is kept with the
// text: the page grades the same script again each time it is run, and a script may make the
// same function more than once. Bounded, as a long-running session's texts are many: past the
// bound, what is kept is let go at once.
class PlpgsqlParses {
public:
    std::optional<std::optional<std::string>> find(const std::string& input) {
        std::lock_guard lock(mutex_);
        auto found = kept_.find(input);
        if (found == kept_.end()) return std::nullopt;
        return found->second;
    }

    void keep(std::string input, const std::optional<std::string>& output) {
        const std::size_t bytes = input.size() + (output ? output->size() : 0);
        if (bytes > kKeptBytes) return;
        std::lock_guard lock(mutex_);
        if (kept_bytes_ + bytes > kKeptBytes) {
            kept_.clear();
            kept_bytes_ = 0;
        }
        if (kept_.emplace(std::move(input), output).second) kept_bytes_ += bytes;
    }

private:
    static constexpr std::size_t kKeptBytes = 1024 * 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> kept_;
    std::size_t kept_bytes_ = 0;
};

PlpgsqlParses& plpgsql_parses() {
    // Never destroyed: a kept parsing thread may still ask while the process exits.
    static auto* parses = new PlpgsqlParses();
    return *parses;
}

}  // namespace

std::optional<std::string> parse_plpgsql_function(std::string_view create_function) {
    std::string input(create_function.substr(0, create_function.find('\0')));
    if (auto kept = plpgsql_parses().find(input)) return std::move(*kept);
    PgQueryPlpgsqlParseResult result = pg_query_parse_plpgsql(input.c_str());
    plpgsql_parsed_bytes.fetch_add(input.size(), std::memory_order_relaxed);
    std::optional<std::string> out;
    if (!result.error && result.plpgsql_funcs) out = result.plpgsql_funcs;
    pg_query_free_plpgsql_parse_result(result);
    plpgsql_parses().keep(std::move(input), out);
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
