// Owning handles for the libmongoc objects an operation makes from its leased client.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <stdexcept>
#include <string>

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

// A database, collection or index name as the driver takes it, a C string. A NUL inside the
// name would cut it short there, and the operation would act on whatever the part before
// the NUL names (dropping "keep" for "keep\0x"): such a name is refused.
inline const char* checked_name(const std::string& name, const char* what) {
    if (name.find('\0') != std::string::npos)
        throw std::runtime_error(std::string("Invalid ") + what + " name: it contains a NUL character");
    return name.c_str();
}

}  // namespace zentrova::infrastructure::database::mongodb
