/*
 * Builds new folders and converts the folder records to and from JSON. Each from_json_value hands
 * the value to a RecordReader and takes the fields in declared order, which matters because an
 * array is read by position and not by key. A wrong type, a missing required field or a bad array
 * length leaves as a JsonReadError. For the records that are read, to_json writes the same keys.
 */
#include "domain/entities/folder.hpp"

#include "domain/entities/uuid.hpp"

#include <utility>

namespace zentrova::domain::entities {

Folder Folder::create(std::string name) {
    TimePoint now = base::utc_now();
    return create(std::move(name), new_uuid_v4(), now);
}

Folder Folder::create(std::string name, std::string id, TimePoint now) {
    Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.color = std::nullopt;
    f.sort_order = 0;
    f.is_collapsed = false;
    f.created_at = now;
    f.updated_at = now;
    return f;
}

FolderConfig FolderConfig::from_json_value(const Json& value) {
    // Both lengths are 2, so the array form must carry both fields, with null for no color; in an
    // object color may be left out.
    RecordReader r(value, json_name, 2, 2);
    FolderConfig c;
    c.name = r.required<std::string>("name");
    c.color = r.optional<std::string>("color");
    return c;
}

MoveConnectionRequest MoveConnectionRequest::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 3, 3);
    MoveConnectionRequest m;
    m.connection_id = r.required<std::string>("connectionId");
    m.folder_id = r.optional<std::string>("folderId");
    // A number outside 32 bits is refused: 2147483648 throws instead of wrapping.
    m.sort_order = r.optional<std::int32_t>("sortOrder");
    return m;
}

ReorderConnectionsRequest ReorderConnectionsRequest::from_json_value(const Json& value) {
    RecordReader r(value, json_name, 2, 2);
    ReorderConnectionsRequest q;
    // folderId comes first in the array form, as in [null,["c1","c2"]] for connections outside
    // every folder.
    q.folder_id = r.optional<std::string>("folderId");
    q.connection_ids = r.required<std::vector<std::string>>("connectionIds");
    return q;
}

ReorderFoldersRequest ReorderFoldersRequest::from_json_value(const Json& value) {
    // With one field the array form wraps the list once more: [["a","b"]] is read, while ["a","b"]
    // has two elements for one field and throws.
    RecordReader r(value, json_name, 1, 1);
    ReorderFoldersRequest q;
    q.folder_ids = r.required<std::vector<std::string>>("folderIds");
    return q;
}

void to_json(Json& j, const Folder& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["color"] = optional_json(v.color);
    j["sortOrder"] = v.sort_order;
    j["isCollapsed"] = v.is_collapsed;
    j["createdAt"] = base::format_rfc3339_z(v.created_at);
    j["updatedAt"] = base::format_rfc3339_z(v.updated_at);
}

void to_json(Json& j, const FolderInfo& v) {
    j = Json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["color"] = optional_json(v.color);
    j["sortOrder"] = v.sort_order;
    j["isCollapsed"] = v.is_collapsed;
    j["connectionCount"] = v.connection_count;
}

void to_json(Json& j, const FolderConfig& v) {
    j = Json::object();
    j["name"] = v.name;
    j["color"] = optional_json(v.color);
}

void to_json(Json& j, const MoveConnectionRequest& v) {
    j = Json::object();
    j["connectionId"] = v.connection_id;
    j["folderId"] = optional_json(v.folder_id);
    j["sortOrder"] = optional_json(v.sort_order);
}

void to_json(Json& j, const ReorderConnectionsRequest& v) {
    j = Json::object();
    j["folderId"] = optional_json(v.folder_id);
    j["connectionIds"] = v.connection_ids;
}

void to_json(Json& j, const ReorderFoldersRequest& v) {
    j = Json::object();
    j["folderIds"] = v.folder_ids;
}

}  // namespace zentrova::domain::entities
