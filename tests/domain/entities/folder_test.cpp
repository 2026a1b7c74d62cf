// Folder records and their sequence forms.
#include "domain/entities/folder.hpp"

#include "domain/entities/uuid.hpp"

#include <gtest/gtest.h>

namespace zentrova::domain::entities {
namespace {

// Reads the text as a T and returns the refusal's message. Every instantiation has the same
// signature, so the refusal table below can hold them as plain function pointers.
template <class T>
std::string read_error(const char* text) {
    try {
        read_json<T>(Json::parse(text));
    } catch (const JsonReadError& e) {
        return e.what();
    }
    // Marks a read that did not throw. The angle brackets keep it apart from real messages.
    return "<accepted>";
}

// With only a name given, the folder gets a random id, no colour and sort order 0.
TEST(Folder, NewFolder) {
    Folder f = Folder::create("Work");
    EXPECT_TRUE(is_uuid_v4(f.id)) << f.id;
    EXPECT_EQ(f.name, "Work");
    EXPECT_EQ(f.color, std::nullopt);
    EXPECT_EQ(f.sort_order, 0);
    EXPECT_FALSE(f.is_collapsed);
    // Both times must be equal, so one moment has to serve for both; reading the clock twice could
    // give two values.
    EXPECT_EQ(f.created_at, f.updated_at);
    EXPECT_NE(Folder::create("Work").id, f.id);
    Json j = f;
    // at() throws for a missing key, so this shows that the colour is written as null and not left
    // out.
    EXPECT_TRUE(j.at("color").is_null());
}

// Passing the id and the time makes the output predictable. Fractions of a second are written only
// when there are any: 09.123456Z against 10Z.
TEST(Folder, WrittenWithRfc3339ZTimes) {
    TimePoint t = *base::parse_rfc3339("2024-03-05T07:08:09.123456Z");
    Folder f = Folder::create("Prod", "2b1f3c1e-6f7a-4b9e-8c3d-0a1b2c3d4e5f", t);
    f.color = "#ff0000";
    f.sort_order = 3;
    // Set apart from the creation time so that swapped keys would be noticed.
    f.updated_at = *base::parse_rfc3339("2024-03-05T07:08:10Z");
    EXPECT_EQ(dump_json(Json(f)),
              R"({"id":"2b1f3c1e-6f7a-4b9e-8c3d-0a1b2c3d4e5f","name":"Prod","color":"#ff0000","sortOrder":3,)"
              R"("isCollapsed":false,"createdAt":"2024-03-05T07:08:09.123456Z","updatedAt":"2024-03-05T07:08:10Z"})");
}

TEST(FolderInfo, Written) {
    // The values follow the order of the struct's fields; the last 0 is the number of connections.
    FolderInfo i{"id", "Empty", std::nullopt, 2, true, 0};
    EXPECT_EQ(dump_json(Json(i)),
              R"({"id":"id","name":"Empty","color":null,"sortOrder":2,"isCollapsed":true,"connectionCount":0})");
}

// A colour of null and no colour at all read the same, and the unknown key "extra" is ignored. The
// array form gives name and colour by position.
TEST(FolderConfigRead, NullAndMissingColorAreTheSame) {
    EXPECT_EQ(read_json<FolderConfig>(Json::parse(R"({"name":"a","color":null})")),
              (FolderConfig{"a", std::nullopt}));
    EXPECT_EQ(read_json<FolderConfig>(Json::parse(R"({"name":"a","extra":1})")), (FolderConfig{"a", std::nullopt}));
    EXPECT_EQ(read_json<FolderConfig>(Json::parse(R"(["a","#fff"])")), (FolderConfig{"a", "#fff"}));
}

TEST(MoveConnectionRequestRead, OnlyConnectionId) {
    // Shared by three forms of input: keys missing, a key set to null, and an array with nulls.
    auto expected = MoveConnectionRequest{"c1", std::nullopt, std::nullopt};
    EXPECT_EQ(read_json<MoveConnectionRequest>(Json::parse(R"({"connectionId":"c1"})")), expected);
    EXPECT_EQ(read_json<MoveConnectionRequest>(Json::parse(R"({"connectionId":"c1","folderId":null})")), expected);
    // Negative sort orders are accepted, as far as an i32 reaches.
    EXPECT_EQ(read_json<MoveConnectionRequest>(Json::parse(R"({"connectionId":"c1","folderId":"f","sortOrder":-2})")),
              (MoveConnectionRequest{"c1", "f", -2}));
    // In an array the empty fields have to be written as null; leaving one out changes the length
    // and is refused, as the table below shows.
    EXPECT_EQ(read_json<MoveConnectionRequest>(Json::parse(R"(["c1",null,null])")), expected);
}

TEST(ReorderRequestsRead, ObjectAndArrayForms) {
    // An empty list of ids is accepted, and without a folderId the folder has no value.
    EXPECT_EQ(read_json<ReorderConnectionsRequest>(Json::parse(R"({"connectionIds":[]})")),
              (ReorderConnectionsRequest{std::nullopt, {}}));
    EXPECT_EQ(read_json<ReorderConnectionsRequest>(Json::parse(R"({"folderId":"f","connectionIds":["a","b"]})")),
              (ReorderConnectionsRequest{"f", {"a", "b"}}));
    // The outer array stands for the record and the inner one for its single field, so ["x","y"]
    // alone would not be the same request.
    EXPECT_EQ(read_json<ReorderFoldersRequest>(Json::parse(R"([["x","y"]])")), (ReorderFoldersRequest{{"x", "y"}}));
    EXPECT_EQ(read_json<ReorderFoldersRequest>(Json::parse(R"({"folderIds":["x","y"]})")),
              (ReorderFoldersRequest{{"x", "y"}}));
}

// One text that must be refused, with the exact reason.
struct RefusalCase {
    const char* label;
    // Picks the record type: each row stores the read_error instantiation for the type it tests,
    // so one table covers several types.
    std::string (*read)(const char*);
    const char* json;
    const char* reason;
};

class FolderRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Calls the row's own reader. An input that is read without error gives "<accepted>" and fails the
// comparison.
TEST_P(FolderRefusal, Reason) { EXPECT_EQ(GetParam().read(GetParam().json), GetParam().reason); }

// These labels serve as test names, so they have to be unique and use only letters, digits and
// underscores. The sort order 2147483648 is one above the largest i32. Arrays that are too short
// and too long have different messages: [] names the expected struct, while [[],[]] asks for fewer
// elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRefusal,
    ::testing::Values(
        RefusalCase{"config_no_name", read_error<FolderConfig>, R"({"color":"x"})", "missing field `name`"},
        RefusalCase{"config_short", read_error<FolderConfig>, R"(["a"])",
                    "invalid length 1, expected struct FolderConfig with 2 elements"},
        RefusalCase{"move_no_id", read_error<MoveConnectionRequest>, R"({"folderId":"f"})",
                    "missing field `connectionId`"},
        RefusalCase{"move_sort_range", read_error<MoveConnectionRequest>, R"({"connectionId":"c","sortOrder":2147483648})",
                    "invalid value: integer `2147483648`, expected i32"},
        RefusalCase{"move_short", read_error<MoveConnectionRequest>, R"(["c",null])",
                    "invalid length 2, expected struct MoveConnectionRequest with 3 elements"},
        RefusalCase{"reorder_conn_missing", read_error<ReorderConnectionsRequest>, R"({"folderId":"f"})",
                    "missing field `connectionIds`"},
        RefusalCase{"reorder_conn_non_text", read_error<ReorderConnectionsRequest>, R"({"connectionIds":["a",1]})",
                    "invalid type: integer `1`, expected a string"},
        RefusalCase{"reorder_folders_missing", read_error<ReorderFoldersRequest>, R"({})",
                    "missing field `folderIds`"},
        RefusalCase{"reorder_folders_empty_array", read_error<ReorderFoldersRequest>, R"([])",
                    "invalid length 0, expected struct ReorderFoldersRequest with 1 element"},
        RefusalCase{"reorder_folders_long_array", read_error<ReorderFoldersRequest>, R"([[],[]])",
                    "invalid length 2, expected fewer elements in array"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zentrova::domain::entities
