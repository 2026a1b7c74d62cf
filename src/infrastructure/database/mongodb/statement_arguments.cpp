/*
 * Maps each shell operation to a Shape that tells how many positional arguments it takes, whether
 * an options document may follow them and which single option key is applied.
 * check_statement_arguments throws a std::runtime_error for anything outside that shape, and
 * statement_options reads the same argument slot to return upsert. statement_options does not look
 * for unsupported keys, so the check has to run first if they are to be refused.
 */
#include "infrastructure/database/mongodb/statement_arguments.hpp"

#include "infrastructure/database/mongodb/parser/relaxed.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace zentrova::infrastructure::database::mongodb {

namespace {

using parser::MqlOperation;

struct Shape {
    std::size_t positional = 0;              // arguments before the options document
    bool options = false;                    // whether an options document may follow them
    std::string_view supported;              // its one key that is applied, if any
};

Shape shape_of(MqlOperation operation) {
    switch (operation) {
    case MqlOperation::Find:
    case MqlOperation::FindOne: return {2, true, ""};  // filter, projection
    case MqlOperation::Count: return {1, true, ""};
    case MqlOperation::EstimatedDocumentCount: return {0, true, ""};
    case MqlOperation::Aggregate: return {1, true, ""};
    case MqlOperation::InsertOne:
    case MqlOperation::InsertMany: return {1, true, ""};
    case MqlOperation::UpdateOne:
    case MqlOperation::UpdateMany: return {2, true, "upsert"};
    case MqlOperation::DeleteOne:
    case MqlOperation::DeleteMany: return {1, true, ""};
    case MqlOperation::Drop: return {0, true, ""};
    case MqlOperation::GetIndexes: return {0, false, ""};
    case MqlOperation::Distinct: return {2, true, ""};  // field, filter
    case MqlOperation::RunCommand:
    case MqlOperation::AdminCommand: return {1, true, ""};
    case MqlOperation::ListCollections:
    case MqlOperation::GetCollectionNames: return {0, false, ""};
    case MqlOperation::Stats: return {0, true, ""};
    case MqlOperation::CreateCollection: return {1, true, ""};
    case MqlOperation::DropDatabase: return {0, true, ""};
    }
    // Reached by an operation without a case above; the empty Shape then refuses every argument.
    return {};
}

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

}  // namespace

void check_statement_arguments(const parser::MqlQuery& q) {
    const Shape shape = shape_of(q.operation);
    const std::string_view method = parser::operation_name(q.operation);
    // UpdateOne gives 2 + 1 = 3, so two arguments and an options document pass and a fourth
    // argument fails.
    const std::size_t most = shape.positional + (shape.options ? 1 : 0);
    if (q.args.size() > most) {
        if (most == 0) fail(fmt::format("{}() takes no arguments", method));
        fail(fmt::format("{}() takes at most {} argument{}", method, most, most == 1 ? "" : "s"));
    }
    // Too few arguments are not reported here; the options document is looked for only past the
    // positional ones.
    if (!shape.options || q.args.size() <= shape.positional) return;
    BsonDoc options = parser::parse_relaxed_doc(q.args[shape.positional]);
    bson_iter_t it;
    if (!bson_iter_init(&it, options.get())) return;
    while (bson_iter_next(&it)) {
        std::string_view key = bson_iter_key(&it);
        // With an empty supported key every option fails, yet an empty options document still
        // passes because the loop finds nothing.
        if (shape.supported.empty() || key != shape.supported)
            fail(fmt::format("Unsupported option '{}' for {}()", key, method));
        // statement_options takes upsert only as a boolean, so a value such as 1 would otherwise
        // be dropped without a word.
        if (key == "upsert" && !BSON_ITER_HOLDS_BOOL(&it))
            fail(fmt::format("The option 'upsert' of {}() must be true or false", method));
    }
}

StatementOptions statement_options(const parser::MqlQuery& q) {
    StatementOptions out;
    const Shape shape = shape_of(q.operation);
    if (!shape.options || q.args.size() <= shape.positional) return out;
    BsonDoc options = parser::parse_relaxed_doc(q.args[shape.positional]);
    bson_iter_t it;
    if (bson_iter_init_find(&it, options.get(), "upsert") && BSON_ITER_HOLDS_BOOL(&it)) out.upsert = bson_iter_bool(&it);
    return out;
}

}  // namespace zentrova::infrastructure::database::mongodb
