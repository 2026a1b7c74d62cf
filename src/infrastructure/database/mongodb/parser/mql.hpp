// The statement grammar of a MongoDB connection's query editor: one shell call
// «db.collection.method(args)» (with a trailing «.limit(n)» and «.skip(n)») or a
// database-level call «db.method(args)», «db.adminCommand(doc)» included. The parser only cuts the text apart; argument
// texts stay text and are read as relaxed JSON when the statement runs.
#pragma once

#include "infrastructure/database/mongodb/bson_doc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::infrastructure::database::mongodb::parser {

enum class MqlOperation {
    Find,
    FindOne,
    Count,
    EstimatedDocumentCount,
    Aggregate,
    InsertOne,
    InsertMany,
    UpdateOne,
    UpdateMany,
    DeleteOne,
    DeleteMany,
    Drop,
    GetIndexes,
    Distinct,
    RunCommand,
    AdminCommand,  // db.adminCommand(doc): the command, run on the "admin" database
    ListCollections,
    GetCollectionNames,
    Stats,
    CreateCollection,
    DropDatabase,
};

struct MqlQuery {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> skip;
    std::vector<std::string> args;          // trimmed, non-empty; single quotes already made double
    std::optional<std::string> collection;  // present exactly for collection operations
    MqlOperation operation = MqlOperation::Find;

    friend bool operator==(const MqlQuery&, const MqlQuery&) = default;
};

// The parsed statement, or none when the text is not of the grammar's form.
std::optional<MqlQuery> parse_mql(std::string_view text);

// `text` starts right after an opening parenthesis: the arguments up to the closing bracket
// and the bytes consumed including it; none when no closing bracket is found.
std::optional<std::pair<std::vector<std::string>, std::size_t>> split_call_args(std::string_view text);

// A leading chain of «.limit(n)» and «.skip(n)»; `rest` (when given) receives the text the
// chain stopped at.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> parse_cursor_chain(
    std::string_view text, std::string_view* rest = nullptr);

// The array argument at `index` (a missing one reads as "[]") as a BSON array, or
// RelaxedJsonError "JSON parse error: …", "BSON conversion: {}" or
// "Expected a JSON array, got a non-array value".
BsonDoc arg_array(const std::vector<std::string>& args, std::size_t index);

// The documents among an array's elements, in order; other elements are dropped.
std::vector<BsonDoc> array_documents(const BsonDoc& array);

// The name a statement's operation has in messages ("find", "countDocuments", ...).
std::string_view operation_name(MqlOperation operation);

}  // namespace zentrova::infrastructure::database::mongodb::parser
