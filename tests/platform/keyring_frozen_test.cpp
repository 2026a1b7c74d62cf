// A keyring daemon that stops answering (SIGSTOP: its bus name stays, its calls get no reply)
// holds no keyring operation past its bound: each fails as storage not accessible, saying so,
// and once the daemon runs again the next operation works.
//
// Each case runs in a re-executed child with a private session bus and a keyring of its own
// (libsecret keeps one connection per process, and the shared keyring must not be frozen).
#include "infrastructure/persistence/secure_storage.hpp"
#include "platform/secret_service_keyring.hpp"

#include "platform/keyring_test_support.hpp"
#include "support/process_stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace zentrova::platform::keyring {
namespace {

using namespace tests::keyring;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kService = "com.zentrova.test";

struct Outcome {
    std::string error;
    std::optional<ErrorKind> kind;
    std::chrono::milliseconds took{};
};

Outcome run(const std::function<void()>& call) {
    Outcome outcome;
    auto start = Clock::now();
    try {
        call();
        outcome.error = "(answered)";
    } catch (const KeyringError& error) {
        outcome.error = error.what();
        outcome.kind = error.kind();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return outcome;
}

// Exit codes: 0 all as expected; others name the first thing that was not (the reason is on
// standard error, shown when the expectation fails).
int frozen_operations_end_at_their_bound() {
    PrivateSession session(std::string("per-test-password"));
    SecretServiceKeyring keyring(std::chrono::seconds(5), 1500ms);
    Entry entry = Entry::create(kService, "frozen");
    keyring.set_password(entry, "before");

    tests::support::stop_process(session.keyring_pid());
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"set", [&] { keyring.set_password(entry, "during"); }},
        {"get", [&] { keyring.get_password(entry); }},
        {"delete", [&] { keyring.delete_credential(entry); }},
    };
    for (const auto& [name, call] : calls) {
        Outcome outcome = run(call);
        std::fprintf(stderr, "%s: %s after %lld ms\n", name, outcome.error.c_str(),
                     static_cast<long long>(outcome.took.count()));
        if (outcome.kind != ErrorKind::NoStorageAccess) return 2;
        if (outcome.error.find("the keyring did not answer within 1.5 s") == std::string::npos) return 3;
        if (outcome.took < 1400ms || outcome.took > 2500ms) return 4;
    }
    tests::support::continue_process(session.keyring_pid());
    Outcome after = run([&] {
        if (keyring.get_password(entry) != "before") throw std::runtime_error("the stored password changed");
    });
    std::fprintf(stderr, "after thaw: %s\n", after.error.c_str());
    return after.error == "(answered)" ? 0 : 5;
}

int frozen_save_fails_within_ten_seconds() {
    PrivateSession session(std::string("per-test-password"));
    infrastructure::persistence::SecureCredentialStore store(std::make_shared<SecretServiceKeyring>());
    store.store_password("c-1", "secret");  // connects while the daemon runs
    tests::support::stop_process(session.keyring_pid());
    Outcome outcome = run([&] { store.store_password("c-1", "changed"); });
    tests::support::continue_process(session.keyring_pid());
    std::fprintf(stderr, "%s after %lld ms\n", outcome.error.c_str(), static_cast<long long>(outcome.took.count()));
    if (outcome.error != "Failed to store password: credential store unavailable") return 2;
    return outcome.took >= 9500ms && outcome.took <= 10500ms ? 0 : 3;
}

TEST(SecretServiceFrozen, EveryOperationEndsAtItsBoundAndTheNextOneWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(frozen_operations_end_at_their_bound()), ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceFrozen, ASaveGivesUpWithinTenSeconds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(frozen_save_fails_within_ten_seconds()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zentrova::platform::keyring
