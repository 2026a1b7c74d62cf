// The Secret Service backend against a real gnome-keyring-daemon.
#include "platform/secret_service_keyring.hpp"

#include "platform/keyring_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace zentrova::platform::keyring {
namespace {

using namespace tests::keyring;

constexpr const char* kService = "com.zentrova.test";

class SecretServiceKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZT_REQUIRE_SESSION_KEYRING();
        account = unique_account("acct");
    }
    void TearDown() override {
        if (session_keyring_available()) clear_items(kService, account);
    }
    Entry entry() const { return Entry::create(kService, account); }

    ErrorKind kind_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const KeyringError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no KeyringError";
        return ErrorKind::PlatformFailure;
    }

    SecretServiceKeyring keyring;
    std::string account;
};

TEST_F(SecretServiceKeyringTest, StoresReplacesReadsAndDeletesOneItem) {
    EXPECT_EQ(kind_of([&] { keyring.get_password(entry()); }), ErrorKind::NoEntry);
    keyring.set_password(entry(), "s3cr3t-π");
    EXPECT_EQ(keyring.get_password(entry()), "s3cr3t-π");
    keyring.set_password(entry(), "second");
    EXPECT_EQ(keyring.get_password(entry()), "second");
    EXPECT_EQ(count_items(kService, account), 1);

    // Other programs find it under the same two attributes.
    EXPECT_EQ(run_command("secret-tool lookup service " + std::string(kService) + " account " + account), "second");

    keyring.delete_credential(entry());
    EXPECT_EQ(count_items(kService, account), 0);
    EXPECT_EQ(kind_of([&] { keyring.delete_credential(entry()); }), ErrorKind::NoEntry);
    EXPECT_EQ(kind_of([&] { keyring.get_password(entry()); }), ErrorKind::NoEntry);
}

TEST_F(SecretServiceKeyringTest, FindsItemsOtherProgramsStored) {
    run_command("printf 'from-outside' | secret-tool store --label=outside service " + std::string(kService) +
                " account " + account);
    EXPECT_EQ(keyring.get_password(entry()), "from-outside");
}

TEST_F(SecretServiceKeyringTest, DataThatIsNotUtf8IsReportedAsSuch) {
    create_raw_item(kService, account, std::string("\xff\xfe\x00x", 4));
    EXPECT_EQ(kind_of([&] { keyring.get_password(entry()); }), ErrorKind::BadEncoding);
}

TEST_F(SecretServiceKeyringTest, SeveralMatchingItemsAreAmbiguousForEveryOperation) {
    create_raw_item(kService, account, "one");
    create_raw_item(kService, account, "two");
    try {
        keyring.get_password(entry());
        FAIL();
    } catch (const KeyringError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Ambiguous);
        EXPECT_EQ(std::string(error.what()).rfind("Entry is matched by 2 credentials: [/org/freedesktop/secrets/", 0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(kind_of([&] { keyring.set_password(entry(), "three"); }), ErrorKind::Ambiguous);
    EXPECT_EQ(kind_of([&] { keyring.delete_credential(entry()); }), ErrorKind::Ambiguous);
    EXPECT_EQ(count_items(kService, account), 2);
}

// Command tasks call the keyring from several worker threads at once.
TEST_F(SecretServiceKeyringTest, WorksFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Entry mine = Entry::create(kService, account + "-" + std::to_string(t));
            for (int i = 0; i < 5; ++i) {
                std::string password = "pw-" + std::to_string(t) + "-" + std::to_string(i);
                try {
                    keyring.set_password(mine, password);
                    if (keyring.get_password(mine) != password) ++failures;
                } catch (const KeyringError&) {
                    ++failures;
                }
            }
            keyring.delete_credential(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(EntryForming, RefusesPairsThatCannotBeSentWhole) {
    EXPECT_THROW(Entry::create("", "a"), EntryError);
    EXPECT_THROW(Entry::create("s", ""), EntryError);
    EXPECT_THROW(Entry::create("s", std::string("conn\0other", 10)), EntryError);
    EXPECT_THROW(Entry::create("s", "\xff"), EntryError);
    EXPECT_EQ(Entry::create("s", "a-b").account(), "a-b");
}

// Each of these runs in a child process of its own (re-executed, so libsecret starts
// afresh), with the session bus it needs. The outcome is the child's exit status: 0 for the
// expected kind. Sessions end before the child exits, as exit does not unwind the stack.

int outcome_without_session_bus() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    try {
        SecretServiceKeyring().get_password(Entry::create(kService, "x"));
    } catch (const KeyringError& error) {
        std::fprintf(stderr, "%s\n", error.what());  // shown when the expectation fails
        return error.kind() == ErrorKind::NoStorageAccess ? 0 : 2;
    }
    return 3;
}

int outcome_without_default_collection() {
    // The bus starts a keyring on demand, but it has no login collection.
    PrivateSession session(std::nullopt);
    try {
        SecretServiceKeyring().set_password(Entry::create(kService, "x"), "pw");
    } catch (const KeyringError& error) {
        std::fprintf(stderr, "%s\n", error.what());  // shown when the expectation fails
        return error.kind() == ErrorKind::NoStorageAccess ? 0 : 2;
    }
    return 3;
}

int outcome_with_locked_collection() {
    PrivateSession session(std::string("per-test-password"));
    SecretServiceKeyring keyring(std::chrono::seconds(5));
    Entry entry = Entry::create(kService, "locked");
    keyring.set_password(entry, "pw");

    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    GList objects{collection, nullptr, nullptr};
    int locked = secret_service_lock_sync(svc, &objects, nullptr, nullptr, &error);
    g_object_unref(collection);
    g_object_unref(svc);
    if (locked != 1) return 4;
    try {
        keyring.get_password(entry);
    } catch (const KeyringError& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return failure.kind() == ErrorKind::PlatformFailure ? 0 : 2;
    }
    return 3;
}

TEST(SecretServiceUnreachable, NoSessionBusMeansNoStorageAccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(outcome_without_session_bus()), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceUnreachable, ABusWithoutAnUnlockedDefaultCollectionMeansNoStorageAccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(outcome_without_default_collection()), ::testing::ExitedWithCode(0), "");
}

// A lookup in a locked collection answers "no item" without any error unless the collection
// is unlocked first; with nobody to answer the unlock prompt the call must come back
// refused, not hang and not report a missing password.
TEST(SecretServiceLocked, ALockedCollectionThatStaysLockedIsAPlatformFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(outcome_with_locked_collection()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zentrova::platform::keyring
