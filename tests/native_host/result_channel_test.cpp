/*
 * Checks a channel that carries one value from a sender to a receiver, often on different threads.
 * Channel::open returns the two ends, and the tests move or drop them, because losing one end has
 * to be noticed by the other. receive_until gives the value, or nothing once the deadline passes
 * or the sender is gone; send returns false when the receiver is gone or the slot is taken.
 */
#include "native_host/result_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tolvane::native_host {
namespace {

using namespace std::chrono_literals;
using Channel = OneSlotChannel<std::string>;
using Clock = std::chrono::steady_clock;

TEST(OneSlotChannel, ValueSentFromAnotherThreadArrives) {
  auto [sender, receiver] = Channel::open();
  std::thread worker([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send("reply")); });
  EXPECT_EQ(receiver.receive_until(Clock::now() + 10s), "reply");
  worker.join();  // its check must be in before the test ends
}

TEST(OneSlotChannel, DeadlinePassesWithoutAValue) {
  auto [sender, receiver] = Channel::open();
  const auto started = Clock::now();
  EXPECT_EQ(receiver.receive_until(started + 100ms), std::nullopt);
  EXPECT_GE(Clock::now() - started, 100ms);
}

TEST(OneSlotChannel, SenderDroppedWithoutSendingWakesTheReceiverAtOnce) {
  auto [sender, receiver] = Channel::open();
  // The sender lives in the thread's closure and dies with it after about 20 ms.
  std::thread worker([s = std::move(sender)]() mutable { std::this_thread::sleep_for(20ms); });
  const auto started = Clock::now();
  EXPECT_EQ(receiver.receive_until(started + 30s), std::nullopt);
  EXPECT_LT(Clock::now() - started, 5s);
  worker.join();
}

TEST(OneSlotChannel, SendAfterTheReceiverIsGoneFailsWithoutWaiting) {
  auto [sender, receiver] = Channel::open();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("late"));
}

TEST(OneSlotChannel, OnlyOneValueFits) {
  auto [sender, receiver] = Channel::open();
  EXPECT_TRUE(sender.send("first"));
  EXPECT_FALSE(sender.send("second"));
  // With the deadline already reached, a value in the slot must still be delivered.
  EXPECT_EQ(receiver.receive_until(Clock::now()), "first");
}

}  // namespace
}  // namespace tolvane::native_host
