// Folder records: the stored Folder, the list row FolderInfo (both only written)
// and the argument records of the folder commands (only read, from an object or the sequence
// form). Plain values: no I/O.
#pragma once

#include "domain/entities/json.hpp"
#include "domain/entities/record_json.hpp"
#include "base/timestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::domain::entities {

using base::TimePoint;

struct Folder {
    std::string id;  // UUID v4 text
    std::string name;
    std::optional<std::string> color;
    std::int32_t sort_order = 0;
    bool is_collapsed = false;
    TimePoint created_at;  // written as RFC 3339 text ending in "Z"
    TimePoint updated_at;

    // Folder::new: a fresh UUID v4 id, created_at = updated_at = now (one clock reading), no
    // color, sort_order 0, not collapsed.
    static Folder create(std::string name);
    // The same with the id and the instant given (tests, callers with injected clocks).
    static Folder create(std::string name, std::string id, TimePoint now);

    friend bool operator==(const Folder&, const Folder&) = default;
};

struct FolderInfo {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::int32_t sort_order = 0;
    bool is_collapsed = false;
    std::int32_t connection_count = 0;

    friend bool operator==(const FolderInfo&, const FolderInfo&) = default;
};

// `config` of create_folder and update_folder.
struct FolderConfig {
    std::string name;
    std::optional<std::string> color;

    static constexpr const char* json_name = "FolderConfig";
    static FolderConfig from_json_value(const Json& value);

    friend bool operator==(const FolderConfig&, const FolderConfig&) = default;
};

// `request` of move_connection. No folder: outside every folder; no sort order: the store
// picks the next free position.
struct MoveConnectionRequest {
    std::string connection_id;
    std::optional<std::string> folder_id;
    std::optional<std::int32_t> sort_order;

    static constexpr const char* json_name = "MoveConnectionRequest";
    static MoveConnectionRequest from_json_value(const Json& value);

    friend bool operator==(const MoveConnectionRequest&, const MoveConnectionRequest&) = default;
};

// `request` of reorder_connections. No folder: the connections outside every folder.
struct ReorderConnectionsRequest {
    std::optional<std::string> folder_id;
    std::vector<std::string> connection_ids;

    static constexpr const char* json_name = "ReorderConnectionsRequest";
    static ReorderConnectionsRequest from_json_value(const Json& value);

    friend bool operator==(const ReorderConnectionsRequest&, const ReorderConnectionsRequest&) = default;
};

// `request` of reorder_folders.
struct ReorderFoldersRequest {
    std::vector<std::string> folder_ids;

    static constexpr const char* json_name = "ReorderFoldersRequest";
    static ReorderFoldersRequest from_json_value(const Json& value);

    friend bool operator==(const ReorderFoldersRequest&, const ReorderFoldersRequest&) = default;
};

void to_json(Json& j, const Folder& v);
void to_json(Json& j, const FolderInfo& v);
void to_json(Json& j, const FolderConfig& v);
void to_json(Json& j, const MoveConnectionRequest& v);
void to_json(Json& j, const ReorderConnectionsRequest& v);
void to_json(Json& j, const ReorderFoldersRequest& v);

}  // namespace zentrova::domain::entities
