// Provider keys in the keyring, their masked form and their copy in the environment.
#include "infrastructure/persistence/ai_key_store.hpp"

#include "fakes/fake_keyring.hpp"
#include "infrastructure/persistence/store_test_support.hpp"
#include "base/environment.hpp"
#include "platform/keyring_test_support.hpp"
#include "platform/secret_service_keyring.hpp"

#include <gtest/gtest.h>

namespace zentrova::infrastructure::persistence {
namespace {

using platform::keyring::KeyringError;
using tests::fakes::FakeKeyring;
using tests::store::CapturedLog;

// Repeats the bullet character n times. Each one takes three bytes in UTF-8, so n counts
// characters and not the length of the result.
std::string bullets(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\u2022";
    return out;
}

// A key of up to four bytes becomes four bullets, which hides its length. A longer one shows its
// last four bytes after one bullet per remaining byte, at most sixteen: 18 bytes give 14 bullets,
// 64 bytes give 16 instead of 60. "abcdefg€12" has 12 bytes, so it gets 8 bullets even though the
// widened tail shows five bytes.
TEST(MaskKey, BulletCountFollowsTheLengthUpToSixteen) {
    const std::pair<std::string, std::string> cases[] = {
        {"a", bullets(4)},
        {"abcd", bullets(4)},
        {"abcde", bullets(1) + "bcde"},
        {"sk-123456789012345", bullets(14) + "2345"},         // 18 bytes
        {std::string(20, 'x'), bullets(16) + "xxxx"},         // 20 bytes
        {std::string(60, 'k') + "WXYZ", bullets(16) + "WXYZ"},  // 64 bytes
        // The last four bytes start inside "€": the tail widens to the character's start.
        {"abcdefg€12", bullets(8) + "€12"},
    };
    for (const auto& [key, masked] : cases) EXPECT_EQ(mask_key(key), masked) << key;
}

// Runs the store over a fake keyring that the test also holds, so that it can inspect stored items
// and script failures. The environment belongs to the whole process, hence the variable is cleared
// both before and after each test.
class AiKeys : public ::testing::Test {
protected:
    void SetUp() override { base::unset_env(kVariable); }
    void TearDown() override { base::unset_env(kVariable); }

    static constexpr const char* kVariable = "ZENTROVA_TEST_API_KEY";
    // Must stay declared before the store, whose initialiser uses it; members are initialised in
    // declaration order.
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    AiKeyStore store{keyring};
};

// The spaces around the key are part of it and must survive every step. The key is 16 bytes long,
// so its mask has 12 bullets and ends in "def " with the trailing space.
TEST_F(AiKeys, SavedKeyIsReadMaskedAndInjectedExactlyAsGiven) {
    CapturedLog log;
    store.save_key(kVariable, " sk-live-abcdef ");
    EXPECT_EQ(keyring->stored(kAiKeysService, kVariable), " sk-live-abcdef ");
    EXPECT_EQ(store.get_key(kVariable), " sk-live-abcdef ");
    EXPECT_TRUE(store.has_key(kVariable));
    EXPECT_EQ(store.get_masked_key(kVariable), bullets(12) + "def ");
    EXPECT_TRUE(store.inject_env(kVariable));
    EXPECT_EQ(base::get_env(kVariable), " sk-live-abcdef ");
    EXPECT_TRUE(log.contains("AI API key stored for: ZENTROVA_TEST_API_KEY"));
    EXPECT_TRUE(log.contains("Injected AI key into env: ZENTROVA_TEST_API_KEY"));
    // The log may name the variable but must hold no part of the key.
    EXPECT_EQ(log.text().find("sk-live"), std::string::npos);
}

TEST_F(AiKeys, DeletingRemovesTheVariableOnlyWhenAnItemWasDeleted) {
    base::set_env(kVariable, "set-from-outside");
    // With no stored item the delete succeeds quietly and leaves a value that came from elsewhere
    // in place.
    store.delete_key(kVariable);  // nothing stored
    EXPECT_EQ(base::get_env(kVariable), "set-from-outside");

    store.save_key(kVariable, "k1");
    store.inject_env(kVariable);
    // A refused delete must change neither side: the environment and the keyring both still hold
    // the key afterwards.
    keyring->fail_delete(KeyringError::platform_failure("refused"));
    EXPECT_THROW(store.delete_key(kVariable), AiKeyStoreError);
    EXPECT_EQ(base::get_env(kVariable), "k1");
    EXPECT_EQ(store.get_key(kVariable), "k1");

    // Clears the scripted failure so that the same delete can now go through.
    keyring->fail_delete(std::nullopt);
    store.delete_key(kVariable);
    EXPECT_FALSE(base::get_env(kVariable));
    EXPECT_FALSE(store.get_key(kVariable));
}

TEST_F(AiKeys, SavingAnEmptyKeyDeletesIt) {
    store.save_key(kVariable, "k1");
    store.inject_env(kVariable);
    // An empty key takes the delete path, so the injected variable goes along with the keyring
    // item.
    store.save_key(kVariable, "");
    EXPECT_FALSE(keyring->stored(kAiKeysService, kVariable));
    EXPECT_FALSE(base::get_env(kVariable));
}

TEST_F(AiKeys, ReadFailuresReadAsNoKey) {
    EXPECT_FALSE(store.get_key(kVariable));
    EXPECT_FALSE(store.has_key(kVariable));
    EXPECT_FALSE(store.get_masked_key(kVariable));
    EXPECT_FALSE(store.inject_env(kVariable));

    // The key is stored first, so the empty results below come from the failing read and not from
    // a missing item.
    store.save_key(kVariable, "k1");
    keyring->fail_get(KeyringError::no_storage_access("no bus"));
    CapturedLog log;
    EXPECT_FALSE(store.get_key(kVariable));
    EXPECT_FALSE(store.has_key(kVariable));
    EXPECT_FALSE(store.inject_env(kVariable));
    EXPECT_FALSE(base::get_env(kVariable));
    EXPECT_TRUE(log.contains("Failed to get AI key for ZENTROVA_TEST_API_KEY: Couldn't access platform secure storage: "
                             "no bus"));

    // An item whose bytes cannot be read as text also counts as no key instead of throwing.
    keyring->fail_get(KeyringError::bad_encoding());
    EXPECT_FALSE(store.get_key(kVariable));
}

TEST_F(AiKeys, FailedWritesAndUnformableEntries) {
    keyring->fail_set(KeyringError::no_storage_access("Cannot autolaunch D-Bus without X11 $DISPLAY"));
    try {
        store.save_key(kVariable, "k1");
        FAIL();
    } catch (const AiKeyStoreError& error) {
        EXPECT_STREQ(error.what(),
                     "Failed to store API key: Couldn't access platform secure storage: Cannot autolaunch D-Bus "
                     "without X11 $DISPLAY");
    }
    // An empty name cannot form a keyring entry. Saving, reading, masking and deleting throw for
    // it, whereas has_key and inject_env answer false.
    EXPECT_THROW(store.save_key("", "k1"), AiKeyStoreError);
    EXPECT_THROW(store.get_key(""), AiKeyStoreError);
    EXPECT_THROW(store.get_masked_key(""), AiKeyStoreError);
    EXPECT_THROW(store.delete_key(""), AiKeyStoreError);
    EXPECT_FALSE(store.has_key(""));
    EXPECT_FALSE(store.inject_env(""));
}

TEST_F(AiKeys, RoundTripThroughTheSessionKeyring) {
    ZT_REQUIRE_SESSION_KEYRING();
    AiKeyStore real(std::make_shared<platform::keyring::SecretServiceKeyring>());
    // The real keyring outlives the test, so a unique name keeps this item apart from others
    // already there.
    std::string name = tests::keyring::unique_account("ZENTROVA_TEST_KEY");
    real.save_key(name, "sk-abcdefghijklmnop");
    // Reading the item with a separate program checks the service and account attributes it is
    // filed under, which a round trip through the store alone would not show.
    EXPECT_EQ(tests::keyring::run_command("secret-tool lookup service com.morvanta.ai-keys account " + name),
              "sk-abcdefghijklmnop");
    EXPECT_EQ(real.get_masked_key(name), bullets(15) + "mnop");
    EXPECT_TRUE(real.inject_env(name));
    EXPECT_EQ(base::get_env(name), "sk-abcdefghijklmnop");
    // This also clears the injected variable; TearDown would not, since it only knows the
    // fixture's own name.
    real.delete_key(name);
    EXPECT_FALSE(base::get_env(name));
    EXPECT_FALSE(real.has_key(name));
}

}  // namespace
}  // namespace zentrova::infrastructure::persistence
