// The password arguments of Redis commands are masked in log lines; every other line and
// argument is kept.
#include "infrastructure/database/redis/redis_log_text.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::database::redis {
namespace {

// A line that holds a password is rebuilt: its leading blanks and the \r before its line end go. A
// line without one keeps its spacing and quotes, as the SET case shows.
TEST(RedisLogText, PasswordArgumentsAreMaskedAndTheRestIsKept) {
    struct Case {
        const char* text;
        // Each masked argument becomes three stars whatever its length, and a quoted one with a
        // blank inside counts as one. With AUTH the user name goes too; in ACL SETUSER the rules
        // starting with >, #, < or ! go, prefix included.
        const char* logged;
    } cases[] = {
        {"AUTH hunter2", "AUTH ***"},
        {"  auth bob 'hunter 2'", "auth *** ***"},
        {"HELLO 3 AUTH bob hunter2 SETNAME app", "HELLO 3 AUTH *** *** SETNAME app"},
        {"MIGRATE h 6379 \"\" 0 5000 AUTH hunter2 KEYS a b", "MIGRATE h 6379 \"\" 0 5000 AUTH *** KEYS a b"},
        {"MIGRATE h 6379 k 0 5000 AUTH2 bob hunter2", "MIGRATE h 6379 k 0 5000 AUTH2 *** ***"},
        {"CONFIG SET maxmemory 1mb requirepass \"pa ss\" masterauth x", "CONFIG SET maxmemory 1mb requirepass *** masterauth ***"},
        {"ACL SETUSER bob on >hunter2 ~* +@all #5e88 <old !5e89", "ACL SETUSER bob on *** ~* +@all *** *** ***"},
        {"CONFIG GET requirepass", "CONFIG GET requirepass"},
        {"SET \"a b\"   'c'", "SET \"a b\"   'c'"},
        {"SET k v\n# note\nAUTH s3cret\r\nGET k", "SET k v\n# note\nAUTH ***\nGET k"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(with_passwords_masked(c.text), c.logged) << c.text;
}

}  // namespace
}  // namespace zentrova::infrastructure::database::redis
