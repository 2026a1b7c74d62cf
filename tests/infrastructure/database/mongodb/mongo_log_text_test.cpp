// The passwords of MongoDB user commands are masked in log lines; every other value is kept.
#include "infrastructure/database/mongodb/mongo_log_text.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database::mongodb {
namespace {

TEST(MongoLogText, PasswordValuesAreMaskedAndTheRestIsKept) {
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {R"(db.createUser({user: "app", pwd: "hunter2", roles: []}))",
         R"(db.createUser({user: "app", pwd: "***", roles: []}))"},
        {R"({"updateUser": "app", "pwd" : 'hu\'nter2'})", R"({"updateUser": "app", "pwd" : "***"})"},
        {R"(db.changeUserPassword( "app" , "hunter2" ))", R"(db.changeUserPassword( "app" , "***" ))"},
        {R"(db.createUser({user: "app", pwd: "unclosed)", R"(db.createUser({user: "app", pwd: "***")"},
        // Not a pwd field: another key that ends in pwd, a value named pwd, a pwd given by a call.
        {R"(db.t.find({oldpwd: "a", name: "pwd", pwdHint: "b"}))", R"(db.t.find({oldpwd: "a", name: "pwd", pwdHint: "b"}))"},
        {R"(db.createUser({user: "app", pwd: passwordPrompt()}))", R"(db.createUser({user: "app", pwd: passwordPrompt()}))"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(with_passwords_masked(c.text), c.logged) << c.text;
}

}  // namespace
}  // namespace zentrova::infrastructure::database::mongodb
