// A connection "c1" served by the fault-injecting fake driver, with the commands' pauses
// written into the driver's event log so that a test sees them in order with the driver's
// own calls.
#pragma once

#include "application/query_test_harness.hpp"
#include "fakes/fake_database_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace zentrova::tests::application {

class FakeQueryTest : public ::testing::Test {
protected:
    using Fake = fakes::FakeDatabaseRepository;

    std::shared_ptr<Fake> driver = std::make_shared<Fake>();
    QueryHarness h{[this](std::chrono::milliseconds pause) { driver->record("pause:" + std::to_string(pause.count())); },
                   std::chrono::milliseconds(50)};

    void SetUp() override { h.attach("c1", driver); }
    void TearDown() override { driver->release_all(); }

    // Index of the first event equal to `event`, or -1.
    long position(const std::string& event) const {
        auto events = driver->events();
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : static_cast<long>(it - events.begin());
    }
    bool saw(const std::string& event) const { return position(event) >= 0; }
    bool saw_prefix(const std::string& prefix) const {
        for (const auto& event : driver->events())
            if (event.rfind(prefix, 0) == 0) return true;
        return false;
    }

    bool maps_empty() const { return h.active_queries->size() == 0 && h.cancel_tokens->size() == 0; }

    // Polls `condition` for up to `limit`.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

}  // namespace zentrova::tests::application
