// The console's gate: a kill on the shell's main thread closes it without
// waiting for a batch on its way (that batch may wait on the main thread),
// and the game's end waits for it.

#include "game/console_gate.hpp"

#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

// A batch held inside the gate until `go` is set.
struct HeldBatch {
    ConsoleGate& gate;
    std::promise<void> inside;
    std::promise<void> go;
    std::jthread sender;

    explicit HeldBatch(ConsoleGate& g) : gate(g) {
        sender = std::jthread([this, released = go.get_future()] {
            gate.while_open([&] {
                inside.set_value();
                released.wait();
            });
        });
    }
};

TEST(ConsoleGate, CloseNowDoesNotWaitForABatchOnItsWay) {
    ConsoleGate gate;
    HeldBatch batch(gate);
    batch.inside.get_future().wait();
    auto closed = std::async(std::launch::async, [&] { gate.close_now(); });
    EXPECT_EQ(closed.wait_for(orvalis::testing::scaled(5s)), std::future_status::ready)
        << "close_now waited for the batch";
    batch.go.set_value();
    batch.sender.join();
    EXPECT_FALSE(gate.while_open([] { ADD_FAILURE() << "a batch went out after the close"; }));
}

TEST(ConsoleGate, CloseWaitsForABatchOnItsWay) {
    ConsoleGate gate;
    HeldBatch batch(gate);
    batch.inside.get_future().wait();
    auto closed = std::async(std::launch::async, [&] { gate.close(); });
    EXPECT_EQ(closed.wait_for(orvalis::testing::scaled(100ms)), std::future_status::timeout);
    batch.go.set_value();
    EXPECT_EQ(closed.wait_for(orvalis::testing::scaled(5s)), std::future_status::ready);
    EXPECT_FALSE(gate.while_open([] { ADD_FAILURE() << "a batch went out after the close"; }));
}

}  // namespace
}  // namespace orvalis::app
