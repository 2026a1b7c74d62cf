// Owning handles for the libmongoc objects an operation makes from its leased client.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>

namespace zentrova::infrastructure::database::mongodb {

struct DatabaseDeleter {
    void operator()(mongoc_database_t* p) const { mongoc_database_destroy(p); }
};
struct CollectionDeleter {
    void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
};
struct CursorDeleter {
    void operator()(mongoc_cursor_t* p) const { mongoc_cursor_destroy(p); }
};
struct SessionDeleter {
    void operator()(mongoc_client_session_t* p) const { mongoc_client_session_destroy(p); }
};

using DatabaseHandle = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using CollectionHandle = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using CursorHandle = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;
using SessionHandle = std::unique_ptr<mongoc_client_session_t, SessionDeleter>;

}  // namespace zentrova::infrastructure::database::mongodb
