// The definitions the model reads, byte for byte against the golden files under
// tests/fixtures/agent_tools/definitions (one per tool, the compact JSON of name, description
// and parameter schema). ZENTROVA_UPDATE_GOLDENS=1 rewrites the files instead, for review.
#include "infrastructure/ai/tools/agent_block.hpp"
#include "infrastructure/ai/tools/tool_registry.hpp"
#include "infrastructure/database/sqlite_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace {

using namespace zentrova;
using namespace zentrova::infrastructure::ai::tools;
using domain::entities::Json;

std::filesystem::path golden_dir() {
    return std::filesystem::path(ZENTROVA_SOURCE_DIR) / "tests" / "fixtures" / "agent_tools" / "definitions";
}

TEST(AgentToolDefinitions, EveryDefinitionMatchesItsGoldenFile) {
    AgentToolContext context;
    const bool update = std::getenv("ZENTROVA_UPDATE_GOLDENS") != nullptr;
    std::set<std::string> names;
    for (const auto& tool : build_tool_set(context, {true, true})) {
        ToolDefinition d = tool->definition();
        Json record = Json::object();
        record["name"] = d.name;
        record["description"] = d.description;
        record["parameters"] = d.parameters;
        const std::string text = compact_json(record) + "\n";
        const auto path = golden_dir() / (d.name + ".json");
        names.insert(d.name);
        if (update) {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        EXPECT_EQ(text, tests::read_text_file(path)) << d.name;
        // Built anew each time, with the same content.
        EXPECT_EQ(compact_json(tool->definition().parameters), compact_json(d.parameters)) << d.name;
    }
    EXPECT_EQ(names.size(), 26u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(golden_dir())) {
        ++files;
        EXPECT_TRUE(names.count(entry.path().stem().string())) << "golden file of no tool: " << entry.path();
    }
    EXPECT_EQ(files, 26u);
}

}  // namespace
