/*
 * Tests the channel created by channel::make, a queue with a copyable Sender and a single
 * Receiver. The queue closes only when every sender share is gone and the values already queued
 * have been drained; before that, an empty queue reports Empty. Values keep their order while the
 * storage wraps around and grows. When the receiver goes, values still waiting are destroyed and
 * every send fails, including one blocked on a full bounded queue. A bounded channel makes send
 * wait until the receiver frees a slot.
 */
#include "sync/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Channel, ClosesWhenTheLastCopyOfTheSenderIsGoneAndDrained) {
  auto [tx, rx] = channel::make<int>();
  {
    auto copy = tx;
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(tx.send(2));
    auto moved = std::move(tx);  // a moved-from sender holds no share
  }
  // Values queued before every sender share was gone are still delivered; Closed comes only once
  // the queue is empty.
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::unexpected(channel::RecvError::Closed));
  EXPECT_EQ(rx.recv_for(1ms), std::unexpected(channel::RecvError::Closed));
}

// The queue reuses its slots: values keep their order when it wraps around and when it grows
// while wrapped.
TEST(Channel, ValuesKeepTheirOrderThroughWrapAroundAndGrowth) {
  auto [tx, rx] = channel::make<std::unique_ptr<int>>();
  int next_in = 0, next_out = 0;
  auto push = [&, &tx = tx](int n) {
    // ASSERT inside a lambda only leaves the lambda, so a failed send stops that push but not the
    // test.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.send(std::make_unique<int>(next_in++)));
  };
  auto pop = [&, &rx = rx](int n) {
    for (int i = 0; i < n; ++i) {
      auto value = rx.try_recv();
      ASSERT_TRUE(value);
      EXPECT_EQ(**value, next_out++);
    }
  };
  push(6);
  pop(5);
  // After 6 in and 5 out, one value is left; seven more make 8 waiting values, which fill the
  // slots past the end and continue from the start.
  push(7);  // wraps around the first eight slots
  pop(3);
  // Five values are waiting, so 30 more make 35, which is more than the slots hold and forces
  // growth while the contents wrap.
  push(30);  // grows while wrapped
  // In total 43 values went in (6 + 7 + 30) and 43 came out (5 + 3 + 35), all checked in order, so
  // the queue must be empty at the end.
  pop(35);
  EXPECT_EQ(rx.try_recv(), std::unexpected(channel::RecvError::Empty));
}

TEST(Channel, EmptyWhileProducersRemain) {
  auto [tx, rx] = channel::make<int>();
  // The sender is still alive, so both the instant and the timed receive report Empty, not Closed.
  EXPECT_EQ(rx.try_recv(), std::unexpected(channel::RecvError::Empty));
  EXPECT_EQ(rx.recv_for(2ms), std::unexpected(channel::RecvError::Empty));
}

TEST(Channel, ReceiverWaitingWakesOnValueAndOnClose) {
  auto [tx, rx] = channel::make<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    tx.send(7);
  });
  EXPECT_EQ(rx.recv(), 7);
  // The producer's only sender is destroyed when its thread ends, so after the 7 the blocked recv
  // wakes with Closed.
  EXPECT_EQ(rx.recv(), std::unexpected(channel::RecvError::Closed));
  producer.join();
}

TEST(Channel, GoneReceiverBreaksTheQueueAndDropsWaitingValues) {
  auto [tx, rx] = channel::make<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  EXPECT_TRUE(tx.send(value));
  { auto gone = std::move(rx); }
  // A use count of 1 shows that the copy still in the queue was destroyed together with the
  // receiver.
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(tx.send(value));
  // A default-built Sender is tied to no queue, and its send fails.
  EXPECT_FALSE(channel::Sender<int>().send(1));
}

TEST(Channel, BoundedSendBlocksWhileFull) {
  // The capacity is 2, so the third send must wait.
  auto [tx, rx] = channel::make<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  std::atomic<bool> done{false};
  std::thread producer([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.send(3));
    done = true;
  });
  // The sleep gives the producer time to block; `done` is still false while the queue is full.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(rx.recv(), 1);
  producer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, BoundedSenderBlockedOnFullQueueFailsWhenReceiverGoes) {
  auto [tx, rx] = channel::make<int>(1);
  EXPECT_TRUE(tx.send(1));
  std::atomic<int> result{-1};
  std::thread producer([&, tx = tx]() mutable { result = tx.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  // A result of -1 means the producer is still blocked in send.
  EXPECT_EQ(result, -1);
  { auto gone = std::move(rx); }
  producer.join();
  // Dropping the receiver wakes the blocked send, which then fails.
  EXPECT_EQ(result, 0);
}

}  // namespace
