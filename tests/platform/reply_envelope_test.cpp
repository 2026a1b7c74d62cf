// The reply envelope is the same text whether the value comes as a tree or already written.
#include "platform/bridge.hpp"

#include <gtest/gtest.h>

namespace zentrova::platform {
namespace {

TEST(ReplyEnvelope, WrittenValueGivesTheTextOfTheTree) {
    const Json value = Json::parse(R"({"columns":[],"rows":[{"a":"\u00fc\n","b":1.5}],"n":18446744073709551615})");
    for (const Json& id : {Json(7), Json("call \"x\""), Json(nullptr)}) {
        for (bool ok : {true, false}) {
            const std::string tree = reply_envelope(id, Reply{ok, value});
            EXPECT_EQ(tree.rfind("{\"id\":" + base::dump_json(id), 0), 0u) << tree;

            Reply written{ok, nullptr};
            written.text = base::dump_json(value);
            EXPECT_EQ(reply_envelope(id, written), tree);  // the copying form
            EXPECT_EQ(reply_envelope(id, std::move(written)), tree);

            Reply roomy{ok, nullptr};
            roomy.text = base::dump_json(value);
            roomy.text.reserve(roomy.text.size() + 4096);  // the head goes in front without a copy
            EXPECT_EQ(reply_envelope(id, std::move(roomy)), tree);
        }
    }
}

}  // namespace
}  // namespace zentrova::platform
