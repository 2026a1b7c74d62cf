// The libmongoc client pool behind one MongoDB connection.
//
// A mongoc_client_t is single-threaded, so every operation leases one client from the pool
// for its own duration and gives it back when the lease goes; cursors, collections and
// databases made from a client are destroyed before its lease ends. The pool is shared by
// all tasks of the connection; leasing is safe from any thread.
//
// Every client's connections to the server are checked streams (checked_stream.hpp): a
// malformed reply fails its call, and a Stop can end the call a lease runs. Compression is
// not offered to the server, since a compressed reply could not be checked before libmongoc
// reads it.
#pragma once

#include "infrastructure/database/mongodb/checked_stream.hpp"

#include <mongoc/mongoc.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zentrova::infrastructure::database::mongodb {

class ClientLease;

class MongoClientPool : public std::enable_shared_from_this<MongoClientPool> {
public:
    // Parses the URL (failure "Failed to parse MongoDB connection string: {}"), replaces its
    // application name and its connect, server-selection and socket time-outs, and creates the pool
    // (failure "Failed to create MongoDB client: {}", e.g. an unresolvable SRV host).
    // `secret` (the password, when there is one) is scrubbed from every failure text.
    static std::shared_ptr<MongoClientPool> create(const std::string& url, const std::string& secret = {});

    ~MongoClientPool();
    MongoClientPool(const MongoClientPool&) = delete;
    MongoClientPool& operator=(const MongoClientPool&) = delete;

    ClientLease lease();

    // Command monitoring for every client of the pool; only before the first lease.
    void set_apm_callbacks(mongoc_apm_callbacks_t* callbacks, void* context);

private:
    MongoClientPool(mongoc_uri_t* uri, mongoc_client_pool_t* pool) : uri_(uri), pool_(pool) {}
    friend class ClientLease;

    // The initiator's context of `client`, made (and the initiator set) the first time.
    StreamContext& context_of(mongoc_client_t* client);

    mongoc_uri_t* uri_;
    mongoc_client_pool_t* pool_;
    std::mutex contexts_mutex_;
    std::unordered_map<mongoc_client_t*, std::unique_ptr<StreamContext>> contexts_;
};

// One client, returned to its pool when the lease goes.
class ClientLease {
public:
    ClientLease(std::shared_ptr<MongoClientPool> owner, mongoc_client_t* client, std::shared_ptr<ClientSockets> sockets)
        : owner_(std::move(owner)), client_(client), sockets_(std::move(sockets)) {}
    ~ClientLease();
    ClientLease(ClientLease&& other) noexcept;
    ClientLease(const ClientLease&) = delete;
    ClientLease& operator=(const ClientLease&) = delete;
    ClientLease& operator=(ClientLease&&) = delete;

    mongoc_client_t* get() const { return client_; }
    // The sockets of the leased client: a Stop of the call that holds the lease goes here.
    const std::shared_ptr<ClientSockets>& sockets() const { return sockets_; }

private:
    std::shared_ptr<MongoClientPool> owner_;
    mongoc_client_t* client_;
    std::shared_ptr<ClientSockets> sockets_;
};

// libmongoc's process-wide set-up (once): its log lines routed to our logger, mongoc_init, and
// the name of its counters' shared-memory segment removed so that no end of the process leaves it.
void ensure_mongoc_initialised();

// `text` with every occurrence of `secret` and of its percent-encoded form replaced by "***".
std::string scrub_secret(std::string text, const std::string& secret);

}  // namespace zentrova::infrastructure::database::mongodb
