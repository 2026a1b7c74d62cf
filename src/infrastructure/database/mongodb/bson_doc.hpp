// An owned libbson document: one bson_t on the heap, destroyed with its owner. Documents
// read from cursors are copied into one of these before the cursor moves on, because a
// cursor's current document is valid only until the next call.
#pragma once

#include <bson/bson.h>

#include <utility>

namespace zentrova::infrastructure::database::mongodb {

class BsonDoc {
public:
    BsonDoc() : doc_(bson_new()) {}
    // Takes ownership of a heap document (bson_new, bson_copy, ...).
    explicit BsonDoc(bson_t* owned) : doc_(owned) {}
    static BsonDoc copy_of(const bson_t* doc) { return BsonDoc(bson_copy(doc)); }

    ~BsonDoc() {
        if (doc_) bson_destroy(doc_);
    }
    BsonDoc(BsonDoc&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    BsonDoc& operator=(BsonDoc&& other) noexcept {
        if (this != &other) {
            if (doc_) bson_destroy(doc_);
            doc_ = std::exchange(other.doc_, nullptr);
        }
        return *this;
    }
    BsonDoc(const BsonDoc&) = delete;
    BsonDoc& operator=(const BsonDoc&) = delete;

    bson_t* get() const { return doc_; }
    bool empty() const { return bson_count_keys(doc_) == 0; }

private:
    bson_t* doc_;
};

// A stack document that libmongoc fills as a reply; always initialised, destroyed once.
class BsonReply {
public:
    BsonReply() { bson_init(&doc_); }
    ~BsonReply() { bson_destroy(&doc_); }
    BsonReply(const BsonReply&) = delete;
    BsonReply& operator=(const BsonReply&) = delete;
    // For functions that initialise the reply themselves: the old (empty) value goes first.
    bson_t* out() {
        bson_destroy(&doc_);
        return &doc_;
    }
    bson_t* get() { return &doc_; }
    const bson_t* get() const { return &doc_; }

private:
    bson_t doc_;
};

}  // namespace zentrova::infrastructure::database::mongodb
