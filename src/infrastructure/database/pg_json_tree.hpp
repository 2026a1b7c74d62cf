// libpg_query's JSON output read in one pass into a light, read-only tree: its nodes sit in
// two flat arrays, its strings point into the JSON text wherever they hold no escape, and each
// object's fields are kept sorted by name. A general JSON library builds a map and a string
// per field, which for a script of megabytes costs many times the parse itself.
//
// The reading answers what the gate asks of a statement's node: its fields and items, the
// field names it holds anywhere (`mentions`), and its function calls in the order of the text.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::database {

struct PgJsonData;
class PgJsonIterator;
class PgJsonItems;
struct PgJsonMember;

// A node of a PgJsonTree, a handle as cheap to copy as a pointer. Asked for a field or an item
// it does not have, or a value of another type, it answers with a null node or the default.
class PgJson {
public:
    enum class Type : std::uint8_t { null, boolean, integer, real, string, array, object };

    PgJson() = default;

    Type type() const;
    bool is_null() const { return type() == Type::null; }
    bool is_object() const { return type() == Type::object; }
    bool is_array() const { return type() == Type::array; }
    bool is_string() const { return type() == Type::string; }

    // An object's field; null when it has none of the name.
    PgJson operator[](std::string_view key) const;
    PgJson operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    bool contains(std::string_view key) const { return !(*this)[key].is_null(); }
    // An array's item, or an object's field value in the order of their names.
    PgJson operator[](std::size_t index) const;
    PgJson operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
    std::size_t size() const;  // items or fields; 0 for a scalar
    bool empty() const { return size() == 0; }
    PgJson back() const { return empty() ? PgJson() : (*this)[size() - 1]; }

    // The scalar itself; empty, 0 or false for another type.
    std::string_view string() const;
    std::int64_t integer() const;
    bool boolean() const;
    bool operator==(std::string_view text) const { return is_string() && string() == text; }
    bool operator==(const char* text) const { return *this == std::string_view(text); }

    // A field's value when it has the default's type, else the default.
    std::string value(std::string_view key, const char* fallback) const;
    std::string value(std::string_view key, const std::string& fallback) const;
    bool value(std::string_view key, bool fallback) const;
    int value(std::string_view key, int fallback) const;
    unsigned value(std::string_view key, unsigned fallback) const;
    PgJson value(std::string_view key, PgJson fallback) const;

    // Iterates an array's items, or an object's field values (in the order of their names).
    PgJsonIterator begin() const;
    PgJsonIterator end() const;
    // An object's fields in the order of their names, as {key, value}; none for another type.
    PgJsonItems items() const;

    // The node as JSON text with its fields in the order of their names, leaving out the
    // fields named `skip` of the node itself, and `location_shift` added to every "location"
    // below it (an offset in the text, of a tree read from a part of the text).
    std::string dump(std::string_view skip = {}, std::int64_t location_shift = 0) const;
    // The node as a general JSON value, for tests and the rare caller that edits one.
    domain::entities::Json to_json() const;
    operator domain::entities::Json() const { return to_json(); }  // NOLINT: reads as the tree it is

private:
    friend class PgJsonTree;
    friend struct PgJsonReader;
    friend class PgJsonItems;
    PgJson(const PgJsonData* data, std::uint32_t index) : data_(data), index_(index) {}
    PgJsonMember member(std::size_t at) const;
    void dump_to(std::string& out, std::string_view skip, std::int64_t location_shift) const;
    const PgJsonData* data_ = nullptr;
    std::uint32_t index_ = 0;
};

struct PgJsonMember {
    std::string_view key;
    PgJson value;
};

class PgJsonIterator {
public:
    PgJsonIterator(PgJson node, std::size_t at) : node_(node), at_(at) {}
    PgJson operator*() const { return node_[at_]; }
    PgJsonIterator& operator++() {
        ++at_;
        return *this;
    }
    bool operator!=(const PgJsonIterator& other) const { return at_ != other.at_; }

private:
    PgJson node_;
    std::size_t at_;
};

class PgJsonItems {
public:
    class Iterator {
    public:
        Iterator(PgJson node, std::size_t at) : node_(node), at_(at) {}
        PgJsonMember operator*() const { return node_.member(at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        PgJson node_;
        std::size_t at_;
    };
    explicit PgJsonItems(PgJson node) : node_(node) {}
    Iterator begin() const { return Iterator(node_, 0); }
    Iterator end() const { return Iterator(node_, node_.is_object() ? node_.size() : 0); }

private:
    PgJson node_;
};

inline PgJsonIterator PgJson::begin() const { return PgJsonIterator(*this, 0); }
inline PgJsonIterator PgJson::end() const { return PgJsonIterator(*this, size()); }
inline PgJsonItems PgJson::items() const { return PgJsonItems(*this); }

// One JSON value read whole. It points into the text it was read from, which it keeps only
// when given it to own: the text must outlive a tree read from a view.
class PgJsonTree {
public:
    PgJsonTree();
    ~PgJsonTree();
    PgJsonTree(PgJsonTree&&) noexcept;
    PgJsonTree& operator=(PgJsonTree&&) noexcept;

    // The tree of `json`, or none when it is not one JSON value.
    static std::optional<PgJsonTree> read(std::string_view json);
    static std::optional<PgJsonTree> read_owned(std::string json);

    PgJson root() const;
    // Whether an object anywhere in the tree has a field of one of these names.
    bool mentions(std::span<const std::string_view> keys) const;
    bool mentions(std::initializer_list<std::string_view> keys) const {
        return mentions(std::span<const std::string_view>(keys.begin(), keys.size()));
    }
    // The value of every {"FuncCall": {"funcname": ...}} field, in the order of the text.
    std::vector<PgJson> function_calls() const;

    operator domain::entities::Json() const { return root().to_json(); }  // NOLINT: reads as the tree it is

    // The JSON bytes read into trees since the process started, on every thread: lets a test
    // pin that the gate reads the parser's output once.
    static std::uint64_t bytes_read();

private:
    friend struct PgJsonReader;
    std::unique_ptr<PgJsonData> data_;
};

}  // namespace zentrova::infrastructure::database
