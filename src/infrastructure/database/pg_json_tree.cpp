/*
 * Turns JSON text into a compact tree in one pass and lets callers walk it through small handles.
 * PgJsonReader fills the flat arrays of a PgJsonData: one node per value, and for each object or
 * array a run of entries naming its children. A PgJson is just a pointer to that data and a node
 * index, so it must not outlive the tree it came from. Names and strings are views: after read()
 * they lean on the caller's text, which must stay alive and unchanged, while read_owned() keeps
 * the text inside the tree. Field names and function calls are noted during the pass, so asking
 * for them later needs no walk.
 */
#include "infrastructure/database/pg_json_tree.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>

namespace zentrova::infrastructure::database {

namespace {

// Field names are short and mostly differ in their first byte: told apart there before a call
// to compare the rest.
inline bool same_name(std::string_view a, std::string_view b) {
    // Equal sizes and a non-empty `a` make both first bytes readable.
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}
inline bool name_before(std::string_view a, std::string_view b) {
    // Compared as unsigned bytes, which is also how string_view's `<` orders chars, so the
    // shortcut and the full comparison agree on bytes from 0x80 up.
    if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

}  // namespace

// Nodes refer to each other by index, so the vectors may grow while the tree is read. A
// container's children are the entries from `first` up to `first + count`, side by side; node 0 is
// the root.
struct PgJsonData {
    struct Node {
        const char* text = nullptr;  // a string's bytes
        std::uint32_t first = 0;     // of entries (objects and arrays); a string's length
        std::uint32_t count = 0;
        // `type` tells which member holds the value; for the other types the union means nothing.
        union {
            std::int64_t integer;
            double real;
            bool boolean;
        } number{};
        PgJson::Type type = PgJson::Type::null;
    };
    struct Entry {
        // A field may itself be named "", so the container's type, not an empty key, tells an item
        // from a field.
        std::string_view key;  // empty for an array's item
        std::uint32_t node;
    };
    std::vector<Node> nodes;
    std::vector<Entry> entries;
    // The distinct field names, in an open-addressed table: a tree has a few hundred of them
    // among a great many fields.
    std::vector<std::string_view> keys = std::vector<std::string_view>(64);
    // Kept at no more than half the table's size, so a probe meets a free slot and ends.
    std::size_t key_count = 0;
    // Node indexes of the objects held by a "FuncCall" field whose first field is "funcname". Each
    // is noted when that name is read, so an outer call comes before the calls in its arguments.
    std::vector<std::uint32_t> calls;

    // The length and three of its bytes tell the few hundred names of a tree apart well
    // enough, at a fraction of the cost of hashing every byte of each of its many fields.
    static std::size_t hash(std::string_view key) {
        // For "funcname" the bytes taken are 'f', 'n' (index 4) and 'e'; a one-byte name gives the
        // same byte three times. Names that agree in all of this share a hash and are told apart
        // by same_name().
        const std::size_t n = key.size();
        if (n == 0) return 0;
        std::size_t h = n;
        h = h * 131 + static_cast<unsigned char>(key[0]);
        h = h * 131 + static_cast<unsigned char>(key[n / 2]);
        h = h * 131 + static_cast<unsigned char>(key[n - 1]);
        h *= 0x9E3779B97F4A7C15ULL;
        // Callers keep just the low bits, so the high half, where the multiplication mixes best,
        // is folded into them.
        return h ^ (h >> 32);
    }
    bool has_key(std::string_view key) const {
        // Works as a modulo because the table's size is a power of two: 64 at first, then doubled.
        const std::size_t mask = keys.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            // A null data pointer marks a free slot, and names are not removed, so reaching one
            // proves the name absent.
            if (keys[i].data() == nullptr) return false;
            if (same_name(keys[i], key)) return true;
        }
    }
    void add_key(std::string_view key) {
        std::size_t mask = keys.size() - 1;
        std::size_t i = hash(key) & mask;
        for (;; i = (i + 1) & mask) {
            if (keys[i].data() == nullptr) break;
            if (same_name(keys[i], key)) return;
        }
        // An empty name must be stored with a non-null pointer, or its slot would still count as
        // free.
        keys[i] = key.data() ? key : std::string_view("", 0);
        // With 64 slots the 32nd name still fits (64 <= 64); the 33rd makes 66 and the table
        // doubles to 128.
        if (++key_count * 2 <= keys.size()) return;
        std::vector<std::string_view> old(keys.size() * 2);
        old.swap(keys);
        mask = keys.size() - 1;
        // The kept names are distinct already, so each goes to the first free slot without being
        // compared.
        for (const auto& kept : old) {
            if (kept.data() == nullptr) continue;
            std::size_t j = hash(kept) & mask;
            while (keys[j].data() != nullptr) j = (j + 1) & mask;
            keys[j] = kept;
        }
    }
    // Set before reading starts and not to be touched afterwards: nodes, entries and keys point
    // into its characters.
    std::string owned;
    // Each string has its own allocation because views point at its characters: a short string
    // keeps them inside the object itself, and they would move whenever the vector grew.
    std::vector<std::unique_ptr<std::string>> decoded;
};

namespace {

using Node = PgJsonData::Node;
using Entry = PgJsonData::Entry;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Expects a code point up to 0x10FFFF that is no surrogate; string() makes sure of both. 0xE9, for
// example, takes the second branch and becomes the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bounded by the whole text rather than by the string being decoded: if the string ends too early,
// its closing quote is met and refused as no hex digit.
std::optional<std::uint32_t> hex4(std::string_view json, std::size_t at) {
    if (at + 4 > json.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = json[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

void escape_to(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

// The one pass: values are read with a stack of the open objects and arrays, whose fields
// wait in `scratch` until their container closes and they move, sorted, into the entries.
struct PgJsonReader {
    std::string_view json;
    PgJsonData& data;
    std::size_t at = 0;

    struct Open {
        // An index, since a pointer into `nodes` would dangle once that vector grows.
        std::uint32_t node;
        // Where this container's finished children start in `scratch`. Inner containers take
        // theirs away when they close, so at its own close all from here to the end belongs to it.
        std::size_t scratch_begin;
        std::string_view key;  // the field the next value is of
        bool object;
    };
    std::vector<Open> open;
    std::vector<Entry> scratch;

    void skip_space() {
        while (at < json.size() && is_space(json[at])) ++at;
    }

    // The string whose quote is at `at`: a view of the text, or of its decoded copy.
    std::optional<std::string_view> string() {
        // On success `at` ends just past the closing quote. For "id" starting at 0, begin is 1,
        // the quote is found at 3, `at` becomes 4 and the view is 4 - 1 - 1 = 2 bytes long.
        const std::size_t begin = ++at;
        // Most strings (every field name) hold no escape: read to the quote at once.
        const char* const first = json.data();
        const char* const last = first + json.size();
        const char* p = first + begin;
        while (p != last && *p != '"' && *p != '\\') ++p;
        if (p == last) return std::nullopt;
        if (*p == '"') {
            at = static_cast<std::size_t>(p - first) + 1;
            return json.substr(begin, at - 1 - begin);
        }
        std::size_t end = static_cast<std::size_t>(p - first);
        bool escaped = false;
        // Finds the closing quote before decoding. A backslash takes the next byte with it, so an
        // escaped quote does not end the string; if the text ends on a backslash, `end` lands one
        // past the size, hence the `>=` below.
        while (end < json.size() && json[end] != '"') {
            if (json[end] == '\\') {
                escaped = true;
                ++end;
            }
            ++end;
        }
        if (end >= json.size()) return std::nullopt;
        at = end + 1;
        if (!escaped) return json.substr(begin, end - begin);
        auto decoded = std::make_unique<std::string>();
        decoded->reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            if (json[i] != '\\') {
                *decoded += json[i];
                continue;
            }
            // Stays inside the string, because the scan above stepped over each backslash together
            // with its following byte.
            const char kind = json[++i];
            switch (kind) {
                case '"': *decoded += '"'; break;
                case '\\': *decoded += '\\'; break;
                case '/': *decoded += '/'; break;
                case 'b': *decoded += '\b'; break;
                case 'f': *decoded += '\f'; break;
                case 'n': *decoded += '\n'; break;
                case 'r': *decoded += '\r'; break;
                case 't': *decoded += '\t'; break;
                case 'u': {
                    auto code = hex4(json, i + 1);
                    if (!code) return std::nullopt;
                    // Stops on the last hex digit; the loop's own step moves past it.
                    i += 4;
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
                    // half without its low half fails the read, as does a low half on its own.
                    if (*code >= 0xD800 && *code < 0xDC00) {
                        // A surrogate pair: the low half follows as \uDC00-\uDFFF.
                        auto low = i + 6 < end && json[i + 1] == '\\' && json[i + 2] == 'u' ? hex4(json, i + 3)
                                                                                                 : std::nullopt;
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        i += 6;
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                        return std::nullopt;
                    }
                    append_utf8(*decoded, *code);
                    break;
                }
                default: return std::nullopt;
            }
        }
        // Taken before the move, which hands over the pointer and leaves the characters where they
        // are.
        std::string_view view = *decoded;
        data.decoded.push_back(std::move(decoded));
        return view;
    }

    bool literal(std::string_view word, Node& node) {
        // substr cuts short at the end of the text, so a truncated word simply differs. What
        // follows the word is left to the caller, which accepts a comma, a closing bracket or the
        // end.
        if (json.substr(at, word.size()) != word) return false;
        at += word.size();
        if (word == "null") node.type = PgJson::Type::null;
        else {
            node.type = PgJson::Type::boolean;
            node.number.boolean = word == "true";
        }
        return true;
    }

    bool number(Node& node) {
        const std::size_t begin = at;
        if (at < json.size() && json[at] == '-') ++at;
        bool real = false;
        while (at < json.size()) {
            const char c = json[at];
            if (c >= '0' && c <= '9') ++at;
            else if (c == '.' || c == 'e' || c == 'E' || c == '+' || (c == '-' && real)) {
                real = true;
                ++at;
            } else break;
        }
        // Also where any character that cannot start a value ends up, such as the bracket in
        // "[1,]".
        if (at == begin || (at == begin + 1 && json[begin] == '-')) return false;
        const char* first = json.data() + begin;
        const char* last = json.data() + at;
        if (!real) {
            std::int64_t value = 0;
            auto [end, error] = std::from_chars(first, last, value);
            // An integer too large for 64 bits is reported as an error here and falls through to
            // be kept as a double: 9223372036854775808 becomes real.
            if (error == std::errc() && end == last) {
                node.type = PgJson::Type::integer;
                node.number.integer = value;
                return true;
            }
        }
        node.type = PgJson::Type::real;
        // Copied because strtod needs a terminating zero, which a view into the text does not
        // have.
        node.number.real = std::strtod(std::string(first, last).c_str(), nullptr);
        return true;
    }

    // The key of the next field of the innermost object, with its ':'.
    bool key() {
        // Called after an opening brace or a comma, where a name has to follow, so {"a":1,} fails
        // here.
        skip_space();
        if (at >= json.size() || json[at] != '"') return false;
        auto name = string();
        if (!name) return false;
        skip_space();
        if (at >= json.size() || json[at] != ':') return false;
        ++at;
        Open& top = open.back();
        // Kept until the value is complete, however deeply it nests; read() then pairs the two in
        // `scratch`.
        top.key = *name;
        data.add_key(*name);
        // A call's name comes first in its node: {"FuncCall": {"funcname": ...}}, in the order
        // the calls are written.
        if (scratch.size() == top.scratch_begin && *name == "funcname" && open.size() >= 2 &&
            open[open.size() - 2].object && open[open.size() - 2].key == "FuncCall")
            data.calls.push_back(top.node);
        return true;
    }

    void close() {
        // A copy, since pop_back destroys the element.
        Open top = open.back();
        open.pop_back();
        Node& node = data.nodes[top.node];
        const auto begin = scratch.begin() + static_cast<std::ptrdiff_t>(top.scratch_begin);
        // An insertion sort: most nodes have a handful of fields, often in order.
        if (top.object && scratch.end() - begin > 1)
            for (auto i = begin + 1; i < scratch.end(); ++i)
                for (auto j = i; j > begin && name_before(j->key, (j - 1)->key); --j) std::iter_swap(j, j - 1);
        // Children that are containers have closed by now and stored their own entries earlier, so
        // this container's entries form one unbroken run. Fields with equal names keep their
        // written order, and a lookup by name finds the first of them.
        node.first = static_cast<std::uint32_t>(data.entries.size());
        node.count = static_cast<std::uint32_t>(scratch.size() - top.scratch_begin);
        data.entries.insert(data.entries.end(), begin, scratch.end());
        // Brings `scratch` back to its length before the container opened, ready for read() to add
        // the container itself as a child of the next one out.
        scratch.erase(begin, scratch.end());
    }

    // Each turn of the outer loop reads one value; the inner loop attaches finished values to
    // their containers. Open containers sit in a vector, so deep nesting costs no call stack here.
    // For {"b":[1,2],"a":3} the nodes are object 0, array 1, then 1, 2 and 3 as nodes 2 to 4; the
    // array closes first with entries 0 and 1, and the object gets entries 2 and 3, "a" before
    // "b".
    bool read() {
        while (true) {
            // A value.
            skip_space();
            if (at >= json.size()) return false;
            const auto index = static_cast<std::uint32_t>(data.nodes.size());
            data.nodes.emplace_back();
            Node& node = data.nodes.back();
            const char c = json[at];
            bool opened = false;
            if (c == '{' || c == '[') {
                node.type = c == '{' ? PgJson::Type::object : PgJson::Type::array;
                ++at;
                open.push_back({index, scratch.size(), {}, c == '{'});
                skip_space();
                // An empty container is finished at once and goes on to be attached like a plain
                // value.
                if (at < json.size() && json[at] == (c == '{' ? '}' : ']')) {
                    ++at;
                    close();
                } else {
                    // The top of the loop reads values, so an object's first name has to be
                    // consumed before going back there.
                    if (c == '{' && !key()) return false;
                    opened = true;
                }
            } else if (c == '"') {
                auto text = string();
                if (!text) return false;
                Node& string_node = data.nodes[index];
                string_node.type = PgJson::Type::string;
                string_node.text = text->data();
                string_node.first = static_cast<std::uint32_t>(text->size());
            } else if (c == 't' || c == 'f' || c == 'n') {
                if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null", node)) return false;
            } else if (!number(node)) {
                return false;
            }
            if (opened) continue;
            // After a value: the next field or item, or the end of containers.
            std::uint32_t done = index;
            while (true) {
                // With nothing open the value just finished is the root. Text after it is left for
                // the callers to refuse.
                if (open.empty()) return done == 0;
                Open& top = open.back();
                scratch.push_back({top.object ? top.key : std::string_view(), done});
                skip_space();
                if (at >= json.size()) return false;
                if (json[at] == ',') {
                    ++at;
                    if (top.object && !key()) return false;
                    break;
                }
                // The closing character must match the innermost container, so "[1}" fails.
                if (json[at] != (top.object ? '}' : ']')) return false;
                ++at;
                // Taken before close(), which pops the element `top` refers to. The closed
                // container is then itself the finished value for the next one out.
                done = top.node;
                close();
            }
        }
    }
};

// Defined here, where PgJsonData is complete, as its unique_ptr needs for deleting it.
PgJsonTree::PgJsonTree() = default;
PgJsonTree::~PgJsonTree() = default;
// The data stays at its heap address, so existing PgJson handles and views survive a move. The
// tree moved from is left without data, which root(), mentions() and function_calls() check for.
PgJsonTree::PgJsonTree(PgJsonTree&&) noexcept = default;
PgJsonTree& PgJsonTree::operator=(PgJsonTree&&) noexcept = default;

namespace {
// A plain tally that orders no other memory, so relaxed access is enough. Texts that fail to parse
// are counted too.
std::atomic<std::uint64_t> json_bytes_read{0};
}  // namespace

std::uint64_t PgJsonTree::bytes_read() { return json_bytes_read.load(std::memory_order_relaxed); }

namespace {

// The library writes a value in 9 bytes or more (a statement's tree takes 13 a value as a rule):
// room for one every 8 bytes holds a tree without its arrays being copied as they grow, and is
// what they grew to from half as much before.
void reserve_for(PgJsonData& data, std::size_t json_bytes) {
    // 800 bytes of text reserve 101 places. Denser text still works; the vectors then grow.
    data.nodes.reserve(json_bytes / 8 + 1);
    data.entries.reserve(json_bytes / 8 + 1);
}

}  // namespace

// Gives nothing for malformed or empty text, or when anything but white space follows the root
// value.
std::optional<PgJsonTree> PgJsonTree::read(std::string_view json) {
    json_bytes_read.fetch_add(json.size(), std::memory_order_relaxed);
    PgJsonTree tree;
    tree.data_ = std::make_unique<PgJsonData>();
    reserve_for(*tree.data_, json.size());
    PgJsonReader reader{json, *tree.data_};
    if (!reader.read()) return std::nullopt;
    reader.skip_space();
    if (reader.at != json.size()) return std::nullopt;
    return tree;
}

std::optional<PgJsonTree> PgJsonTree::read_owned(std::string json) {
    auto data = std::make_unique<PgJsonData>();
    // Counted before the move below, after which `json` no longer has its size.
    json_bytes_read.fetch_add(json.size(), std::memory_order_relaxed);
    data->owned = std::move(json);
    reserve_for(*data, data->owned.size());
    PgJsonTree tree;
    tree.data_ = std::move(data);
    // Reads from the string inside the data, not from the parameter, which is gone when this
    // returns while the views remain.
    PgJsonReader reader{tree.data_->owned, *tree.data_};
    if (!reader.read()) return std::nullopt;
    reader.skip_space();
    if (reader.at != tree.data_->owned.size()) return std::nullopt;
    return tree;
}

PgJson PgJsonTree::root() const { return data_ && !data_->nodes.empty() ? PgJson(data_.get(), 0) : PgJson(); }

// True when one of the names occurs as a field at any depth; string values do not count.
bool PgJsonTree::mentions(std::span<const std::string_view> keys) const {
    if (!data_) return false;
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return data_->has_key(key); });
}

std::vector<PgJson> PgJsonTree::function_calls() const {
    std::vector<PgJson> calls;
    if (!data_) return calls;
    calls.reserve(data_->calls.size());
    for (auto index : data_->calls) calls.push_back(PgJson(data_.get(), index));
    return calls;
}

// A handle to nothing reads as null, and the lookups below return such a handle when they find
// nothing. Chained lookups therefore need no check at each step.
PgJson::Type PgJson::type() const { return data_ ? data_->nodes[index_].type : Type::null; }

PgJson PgJson::operator[](std::string_view key) const {
    if (!data_) return {};
    const Node& node = data_->nodes[index_];
    if (node.type != Type::object) return {};
    const Entry* first = data_->entries.data() + node.first;
    const Entry* last = first + node.count;
    for (const Entry* entry = first; entry != last; ++entry)
        if (entry->key == key) return PgJson(data_, entry->node);
    return {};
}

PgJson PgJson::operator[](std::size_t index) const {
    if (!data_) return {};
    const Node& node = data_->nodes[index_];
    if ((node.type != Type::object && node.type != Type::array) || index >= node.count) return {};
    // In an object the index follows the sorted order of the names, not the order in the text.
    return PgJson(data_, data_->entries[node.first + index].node);
}

// Unlike the lookups, checks nothing: the handle must be an object or array and `at` below size().
PgJsonMember PgJson::member(std::size_t at) const {
    const Entry& entry = data_->entries[data_->nodes[index_].first + at];
    return {entry.key, PgJson(data_, entry.node)};
}

std::size_t PgJson::size() const {
    if (!data_) return 0;
    const Node& node = data_->nodes[index_];
    return node.type == Type::object || node.type == Type::array ? node.count : 0;
}

std::string_view PgJson::string() const {
    if (!is_string()) return {};
    const Node& node = data_->nodes[index_];
    // A string's node keeps its length in `first`; `count` stays 0.
    return {node.text, node.first};
}

std::int64_t PgJson::integer() const {
    if (type() == Type::integer) return data_->nodes[index_].number.integer;
    // Cut towards zero: 2.9 gives 2.
    if (type() == Type::real) return static_cast<std::int64_t>(data_->nodes[index_].number.real);
    return 0;
}

bool PgJson::boolean() const { return type() == Type::boolean && data_->nodes[index_].number.boolean; }

// Takes string literals, which would otherwise convert to bool and pick that overload. The
// fallback must not be null.
std::string PgJson::value(std::string_view key, const char* fallback) const {
    const PgJson field = (*this)[key];
    return field.is_string() ? std::string(field.string()) : std::string(fallback);
}

std::string PgJson::value(std::string_view key, const std::string& fallback) const {
    const PgJson field = (*this)[key];
    return field.is_string() ? std::string(field.string()) : fallback;
}

// Numbers and strings are not converted: a field holding 1 gives the fallback.
bool PgJson::value(std::string_view key, bool fallback) const {
    const PgJson field = (*this)[key];
    return field.type() == Type::boolean ? field.boolean() : fallback;
}

int PgJson::value(std::string_view key, int fallback) const {
    const PgJson field = (*this)[key];
    return field.type() == Type::integer || field.type() == Type::real ? static_cast<int>(field.integer()) : fallback;
}

unsigned PgJson::value(std::string_view key, unsigned fallback) const {
    const PgJson field = (*this)[key];
    // A negative number wraps round: -1 becomes 4294967295.
    return field.type() == Type::integer || field.type() == Type::real ? static_cast<unsigned>(field.integer())
                                                                       : fallback;
}

PgJson PgJson::value(std::string_view key, PgJson fallback) const {
    const PgJson field = (*this)[key];
    return field.is_null() ? fallback : field;
}

// Fields come out in sorted order without spaces, so texts differing just in layout or in the
// order of distinct fields dump alike. `skip` drops a field of this object alone, as nested values
// are given an empty one, while the shift reaches every depth.
void PgJson::dump_to(std::string& out, std::string_view skip, std::int64_t location_shift) const {
    switch (type()) {
        case Type::null: out += "null"; return;
        case Type::boolean: out += boolean() ? "true" : "false"; return;
        case Type::integer: out += std::to_string(integer()); return;
        // std::to_string writes six decimals, so 0.5 comes out as 0.500000.
        case Type::real: out += std::to_string(data_->nodes[index_].number.real); return;
        case Type::string: escape_to(out, string()); return;
        case Type::array: {
            out += '[';
            for (std::size_t i = 0; i < size(); ++i) {
                if (i) out += ',';
                (*this)[i].dump_to(out, {}, location_shift);
            }
            out += ']';
            return;
        }
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : items()) {
                if (!skip.empty() && key == skip) continue;
                // A flag rather than the position decides on the comma: if the first field is
                // skipped, the next must not start with one.
                if (!first) out += ',';
                first = false;
                escape_to(out, key);
                out += ':';
                // With a shift of -7, an integer "location" of 20 is written as 13; a location of
                // another type is written as it is.
                if (key == "location" && value.type() == Type::integer && location_shift != 0)
                    out += std::to_string(value.integer() + location_shift);
                else
                    value.dump_to(out, {}, location_shift);
            }
            out += '}';
            return;
        }
    }
}

std::string PgJson::dump(std::string_view skip, std::int64_t location_shift) const {
    std::string out;
    dump_to(out, skip, location_shift);
    return out;
}

// Copies names and strings, so the result stands on its own after the tree and its text are gone.
domain::entities::Json PgJson::to_json() const {
    using Json = domain::entities::Json;
    switch (type()) {
        case Type::null: return nullptr;
        case Type::boolean: return boolean();
        case Type::integer: return integer();
        case Type::real: return data_->nodes[index_].number.real;
        case Type::string: return std::string(string());
        case Type::array: {
            Json out = Json::array();
            for (const PgJson item : *this) out.push_back(item.to_json());
            return out;
        }
        case Type::object: {
            Json out = Json::object();
            for (const auto& [key, value] : items()) out[std::string(key)] = value.to_json();
            return out;
        }
    }
    // Each type returns above; this covers the path the compiler still sees after the switch.
    return nullptr;
}

}  // namespace zentrova::infrastructure::database
