#include "application/commands/command_registry.hpp"

#include <initializer_list>

namespace zentrova::application::commands {

namespace {

// Reads the text arguments a not-yet-built command declares, so its argument checks hold.
CommandHandler texts(std::initializer_list<const char*> keys) {
    std::vector<std::string> names(keys.begin(), keys.end());
    return [names](CommandContext& c) -> Json {
        for (const auto& key : names) c.arg<std::string>(key);
        not_available(c.command());
    };
}

}  // namespace

void register_mongo_commands(CommandTable& table) {
    const std::string m = "mongo_commands";
    auto add = [&](const char* name, CommandHandler handler) { table.add(name, m, RunMode::Task, std::move(handler)); };
    add("mongo_create_collection", texts({"connectionId", "database", "name"}));
    add("mongo_drop_collection", texts({"connectionId", "database", "name"}));
    add("mongo_drop_database", texts({"connectionId", "database"}));
    add("mongo_get_collection_stats", texts({"connectionId", "database", "collection"}));
    add("mongo_list_indexes", texts({"connectionId", "database", "collection"}));
    add("mongo_create_index", [](CommandContext& c) -> Json {
        for (const char* key : {"connectionId", "database", "collection", "keysJson"}) c.arg<std::string>(key);
        c.arg<bool>("unique");
        c.arg<bool>("sparse");
        c.optional_arg<std::string>("name");
        not_available(c.command());
    });
    add("mongo_drop_index", texts({"connectionId", "database", "collection", "indexName"}));
    add("mongo_analyze_schema", [](CommandContext& c) -> Json {
        for (const char* key : {"connectionId", "database", "collection"}) c.arg<std::string>(key);
        c.optional_arg<std::uint32_t>("sampleSize");
        not_available(c.command());
    });
    add("mongo_insert_document", texts({"connectionId", "database", "collection", "documentJson"}));
    add("mongo_update_document", texts({"connectionId", "database", "collection", "idJson", "documentJson"}));
    add("mongo_delete_document", texts({"connectionId", "database", "collection", "idJson"}));
    add("mongo_execute_table_query_cursor", [](CommandContext& c) -> Json {
        for (const char* key : {"connectionId", "database", "collection"}) c.arg<std::string>(key);
        c.optional_arg<std::string>("whereClause");
        c.optional_arg<std::string>("sortJson");
        c.arg<std::int64_t>("limit");
        c.optional_arg<std::string>("cursorAfter");
        not_available(c.command());
    });
}

}  // namespace zentrova::application::commands
