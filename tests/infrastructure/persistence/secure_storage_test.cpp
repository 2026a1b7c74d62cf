// Connection passwords in the keyring: the outcome of every kind of failure, the write
// categories, and a round trip through the real Secret Service.
#include "infrastructure/persistence/secure_storage.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"
#include "platform/keyring_test_support.hpp"
#include "platform/secret_service_keyring.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zentrova::infrastructure::persistence {
namespace {

using platform::keyring::KeyringError;
using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;
using Kind = PasswordLookup::Kind;

// Checks how SecureCredentialStore turns keyring errors into lookup outcomes, exceptions and log
// lines. The failure tests give each case a fresh FakeKeyring, arm one error on it, start a
// CapturedLog and only then make the call, so neither state nor log lines pass from one case to
// the next. Lookups report trouble in the returned PasswordLookup, while writes and refused
// deletes throw CredentialStoreError. The last tests use the Secret Service itself, and the one
// without a session bus runs in a child process because it changes the environment.
constexpr const char* kTarget = "zentrova_lib::infrastructure::persistence::secure_storage";

// The failure is held as a function, so the error is built only when the loop reaches its case.
// Both expected texts use the connection id c1 that the loop passes.
struct LookupCase {
    const char* label;
    std::function<KeyringError()> failure;
    PasswordLookup expected;
    const char* log_line;
};

TEST(SecureCredentialStoreLookup, EveryFailureKindBecomesItsOutcome) {
    // Only four kinds of error have an outcome or wording of their own. Too long, invalid and
    // ambiguous all come out as denied with the prefix "Unexpected error: " followed by the
    // error's own text, so too_long("account", 255) shows "longer than platform limit of 255
    // chars" both in the message and in the log.
    const LookupCase cases[] = {
        {"platform failure", [] { return KeyringError::platform_failure("the keyring unlock was dismissed"); },
         PasswordLookup::denied("Keychain access was denied. You may have clicked \"Deny\" on the system prompt, or "
                                "the app is not authorised in the system keyring. (the keyring unlock was dismissed)"),
         "Platform denied access for c1: the keyring unlock was dismissed"},
        {"no storage access", [] { return KeyringError::no_storage_access("Cannot autolaunch D-Bus"); },
         PasswordLookup::unavailable("The Secret Service is not available. This can happen if a keyring daemon is not "
                                     "running. (Cannot autolaunch D-Bus)"),
         "Credential store unavailable for c1: Cannot autolaunch D-Bus"},
        {"no entry", [] { return KeyringError::no_entry(); }, PasswordLookup::not_found(),
         "No password stored for connection: c1"},
        {"not text", [] { return KeyringError::bad_encoding(); }, PasswordLookup::corrupted(),
         "Corrupted credential for connection: c1"},
        {"too long", [] { return KeyringError::too_long("account", 255); },
         PasswordLookup::denied("Unexpected error: Attribute 'account' is longer than platform limit of 255 chars"),
         "Unexpected keychain error for c1: Attribute 'account' is longer than platform limit of 255 chars"},
        {"invalid", [] { return KeyringError::invalid("service", "bad"); },
         PasswordLookup::denied("Unexpected error: Attribute service is invalid: bad"),
         "Unexpected keychain error for c1: Attribute service is invalid: bad"},
        {"ambiguous", [] { return KeyringError::ambiguous({"/a/1", "/a/2"}); },
         PasswordLookup::denied("Unexpected error: Entry is matched by 2 credentials: [/a/1, /a/2]"),
         "Unexpected keychain error for c1: Entry is matched by 2 credentials: [/a/1, /a/2]"},
    };
    for (const auto& c : cases) {
        auto keyring = std::make_shared<FakeKeyring>();
        keyring->fail_get(c.failure());
        CapturedLog log;
        PasswordLookup result = SecureCredentialStore(keyring).get_password_detailed("c1");
        EXPECT_EQ(result, c.expected) << c.label << ": " << result.message();
        auto lines = log.messages(kTarget);
        // Exactly one line per failed lookup. This is an ASSERT because lines[0] is read next; a
        // wrong count ends the whole test, not just this case.
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0], c.log_line) << c.label;
    }
}

TEST(SecureCredentialStoreLookup, FoundAndEntryThatCannotBeFormed) {
    auto keyring = std::make_shared<FakeKeyring>();
    // Put straight into the fake, so the lookup is tested without relying on store_password.
    keyring->put(kConnectionsService, "c1", "pw");
    SecureCredentialStore store(keyring);
    EXPECT_EQ(store.get_password_detailed("c1"), PasswordLookup::found("pw"));
    CapturedLog log;
    // An empty id stops the lookup before there is an entry to ask for. That reads as unavailable,
    // not as not_found, so a caller cannot take it for a connection without a password.
    EXPECT_EQ(store.get_password_detailed(""), PasswordLookup::unavailable("Failed to create credential store entry"));
    EXPECT_TRUE(log.contains("Cannot create keychain entry for : Failed to create credential store entry"));
}

TEST(SecureCredentialStoreWrite, FailuresCarryTheirCategoryOnly) {
    // The detail "x" in these errors must not reach the exception. Kinds with no category of their
    // own, here no entry, bad encoding and ambiguous, share "unknown write error".
    const std::pair<KeyringError, const char*> cases[] = {
        {KeyringError::platform_failure("x"), "platform denied write access"},
        {KeyringError::no_storage_access("x"), "credential store unavailable"},
        {KeyringError::no_entry(), "unknown write error"},
        {KeyringError::bad_encoding(), "unknown write error"},
        {KeyringError::too_long("password", 10), "password exceeds platform length limit"},
        {KeyringError::invalid("account", "x"), "invalid credential parameters"},
        {KeyringError::ambiguous({"a", "b"}), "unknown write error"},
    };
    for (const auto& [failure, category] : cases) {
        auto keyring = std::make_shared<FakeKeyring>();
        keyring->fail_set(failure);
        CapturedLog log;
        try {
            SecureCredentialStore(keyring).store_password("c1", "pw");
            // Reached only when nothing was thrown. ADD_FAILURE does not return, so the remaining
            // cases still run.
            ADD_FAILURE() << category;
        } catch (const CredentialStoreError& error) {
            // Equality, not a search, is what shows that the detail is left out:
            // platform_failure("x") must give just "Failed to store password: platform denied
            // write access".
            EXPECT_EQ(std::string(error.what()), std::string("Failed to store password: ") + category);
        }
        // The log, unlike the exception, carries both the full error text and the category in
        // brackets.
        EXPECT_TRUE(log.contains(std::string("Failed to store password for c1: ") + failure.what() + " (" + category +
                                 ")"));
    }
}

TEST(SecureCredentialStoreWrite, EmptyPasswordIsSkippedAndUpdateWithoutOneDeletes) {
    auto keyring = std::make_shared<FakeKeyring>();
    SecureCredentialStore store(keyring);
    store.store_password("c1", "first");
    {
        CapturedLog log;
        store.store_password("c1", "");
        EXPECT_TRUE(log.contains("Empty password for connection c1, skipping storage"));
    }
    // Skipping means the earlier password stays: storing an empty one neither overwrites nor
    // removes "first".
    EXPECT_EQ(keyring->stored(kConnectionsService, "c1"), "first");

    store.update_password("c1", "second");
    EXPECT_EQ(keyring->stored(kConnectionsService, "c1"), "second");
    // For update_password an empty string means removal, where store_password would have left the
    // entry alone.
    store.update_password("c1", std::string());
    EXPECT_FALSE(keyring->stored(kConnectionsService, "c1"));
    // Stored again so that the update with nullopt has something to delete; otherwise the last
    // check would pass without it.
    store.store_password("c1", "third");
    store.update_password("c1", std::nullopt);
    EXPECT_FALSE(keyring->stored(kConnectionsService, "c1"));

    // With an empty id, writes and deletes throw, whereas the lookup above returns an outcome.
    EXPECT_THROW(store.store_password("", "pw"), CredentialStoreError);
    EXPECT_THROW(store.delete_password(""), CredentialStoreError);
}

// A missing item is deleted already, and a keyring that is not there cannot be asked; a keyring
// that refuses keeps the password, which the caller must hear of.
TEST(SecureCredentialStoreDelete, FailsOnlyWhenTheKeyringRefuses) {
    struct Case {
        std::function<KeyringError()> failure;
        const char* error;  // empty: succeeds
        const char* log_line;
    };
    const Case cases[] = {
        {[] { return KeyringError::no_entry(); }, "", "No password to delete for connection: c1"},
        {[] { return KeyringError::no_storage_access("no bus"); }, "",
         "Failed to delete password for c1: Couldn't access platform secure storage: no bus"},
        {[] { return KeyringError::platform_failure("refused"); },
         "Failed to delete password: Platform secure storage failure: refused",
         "Failed to delete password for c1: Platform secure storage failure: refused"},
        {[] { return KeyringError::ambiguous({"/a/1", "/a/2"}); },
         "Failed to delete password: Entry is matched by 2 credentials: [/a/1, /a/2]",
         "Failed to delete password for c1: Entry is matched by 2 credentials: [/a/1, /a/2]"},
    };
    for (const auto& c : cases) {
        auto keyring = std::make_shared<FakeKeyring>();
        keyring->fail_delete(c.failure());
        CapturedLog log;
        // Stays empty unless the catch below fills it, so comparing it with an empty expected
        // error also proves that nothing was thrown.
        std::string error;
        try {
            SecureCredentialStore(keyring).delete_password("c1");
        } catch (const CredentialStoreError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.log_line;
        // The tolerated failures are logged too, so a delete that changed nothing still leaves a
        // trace.
        EXPECT_TRUE(log.contains(c.log_line)) << c.log_line;
    }
}

TEST(SecureCredentialStoreSecretService, RoundTripThroughTheSessionKeyring) {
    ZT_REQUIRE_SESSION_KEYRING();
    // A name of its own for this run, since the first lookup expects to find nothing under it.
    std::string id = tests::keyring::unique_account("conn");
    SecureCredentialStore store(std::make_shared<platform::keyring::SecretServiceKeyring>());
    EXPECT_EQ(store.get_password_detailed(id), PasswordLookup::not_found());
    CapturedLog log;
    // The password holds characters that have a meaning in connection URLs; they must come back
    // unchanged.
    store.store_password(id, "pa:ss@w/rd");
    // Read back by a separate program with the service name written out, so a change to the name
    // or attributes under which passwords are filed fails here even if the store can still read
    // its own items.
    EXPECT_EQ(tests::keyring::run_command("secret-tool lookup service com.morvanta.connections account " + id),
              "pa:ss@w/rd");
    EXPECT_EQ(store.get_password_detailed(id), PasswordLookup::found("pa:ss@w/rd"));
    store.delete_password(id);
    EXPECT_EQ(store.get_password_detailed(id), PasswordLookup::not_found());
    EXPECT_EQ(log.text().find("pa:ss@w/rd"), std::string::npos);  // never in a log line
}

TEST(SecureCredentialStoreSecretService, UndecodableItemReadsAsCorrupted) {
    ZT_REQUIRE_SESSION_KEYRING();
    std::string id = tests::keyring::unique_account("conn");
    // Written past the store, which takes text. In UTF-8 the byte C3 must be followed by one from
    // 80 to BF, and 28 is not, so the secret cannot be decoded.
    tests::keyring::create_raw_item(kConnectionsService, id, "\xc3\x28");
    SecureCredentialStore store(std::make_shared<platform::keyring::SecretServiceKeyring>());
    EXPECT_EQ(store.get_password_detailed(id), PasswordLookup::corrupted());
    tests::keyring::clear_items(kConnectionsService, id);
}

// Runs in the death test's child, so the variables are removed there only. The result becomes the
// exit code: 0 for the expected outcome, 2 for another kind, 3 for another message.
int outcome_without_session_bus() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    PasswordLookup result = SecureCredentialStore().get_password_detailed("c1");
    if (result.kind() != Kind::Unavailable) return 2;
    const std::string prefix =
        "The Secret Service is not available. This can happen if a keyring daemon is not running. (";
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The rest
    // is the bus error's own wording, which is left open.
    return result.message().rfind(prefix, 0) == 0 ? 0 : 3;
}

TEST(SecureCredentialStoreSecretService, NoSessionBusReadsAsUnavailable) {
    // In this style the child executes the test binary afresh instead of going on from a fork, so
    // it does not inherit threads or bus connections from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(outcome_without_session_bus()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
