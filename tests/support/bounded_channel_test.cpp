/*
 * Tests a cancellation token and a bounded, multi-sender channel. Copies of a token share one
 * cancelled flag. A successful send returns an empty result, and a failed send hands the value
 * back. Receiving yields values in sending order until every sender is gone, then yields nullopt.
 * Copied senders let threads block on a full channel, or outlive the receiver, while the test
 * checks order and loss.
 */
#include "support/bounded_channel.hpp"
#include "support/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using namespace std::chrono_literals;

TEST(CancellationTokenTest, CopiesShareTheirState) {
    CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    token.cancel();
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_FALSE(CancellationToken().is_cancelled());
}

TEST(BoundedChannelTest, DeliversInOrderOfSending) {
    auto [sender, receiver] = make_bounded_channel<int>(10);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(sender.send(i));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(receiver.receive(), i);
}

TEST(BoundedChannelTest, SenderBlocksWhileFull) {
    auto [sender, receiver] = make_bounded_channel<int>(2);
    EXPECT_FALSE(sender.send(1));
    EXPECT_FALSE(sender.send(2));
    std::atomic<bool> third_sent = false;
    // The thread gets its own sender copy; its third send must stay blocked because both slots are
    // taken.
    std::thread producer([&, s = ChannelSender<int>(sender)]() mutable {
        EXPECT_FALSE(s.send(3));
        third_sent = true;
    });
    // The sleep only gives a wrongly non-blocking send time to set the flag; it cannot prove
    // blocking.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_sent);
    // Taking value 1 frees one slot, which lets the waiting send finish.
    EXPECT_EQ(receiver.receive(), 1);
    producer.join();
    EXPECT_TRUE(third_sent);
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), 3);
}

TEST(BoundedChannelTest, ReceiverSeesTheEndWhenEverySenderIsGone) {
    auto channel = make_bounded_channel<int>(4);
    auto receiver = std::move(channel.second);
    {
        // Both this sender and its copy die at the closing brace, so the receiver then sees the
        // end.
        auto sender = std::move(channel.first);
        ChannelSender<int> copy = sender;
        EXPECT_FALSE(copy.send(7));
    }
    EXPECT_EQ(receiver.receive(), 7);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(BoundedChannelTest, SendFailsOnceTheReceiverIsGone) {
    auto channel = make_bounded_channel<std::vector<int>>(1);
    auto sender = std::move(channel.first);
    EXPECT_FALSE(sender.send({1}));
    std::thread blocked([s = ChannelSender<std::vector<int>>(sender)]() mutable {
        // Waits for room until the receiver goes, then gets its value back.
        EXPECT_EQ(s.send({2, 3}), (std::vector<int>{2, 3}));
    });
    std::this_thread::sleep_for(20ms);
    { auto receiver = std::move(channel.second); }
    blocked.join();
    // With no receiver, a send returns its value at once, even though {1} is still queued.
    EXPECT_EQ(sender.send({4}), (std::vector<int>{4}));
}

TEST(BoundedChannelTest, ManyProducersLoseNothing) {
    auto [sender, receiver] = make_bounded_channel<int>(3);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([p, s = ChannelSender<int>(sender)]() mutable {
            for (int i = 0; i < 250; ++i) EXPECT_FALSE(s.send(p * 1000 + i));
        });
    }
    { auto drop = std::move(sender); }
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto value = receiver.receive()) {
        // Values are encoded as producer times 1000 plus index; 2137 decodes to producer 2, index
        // 137.
        const int p = *value / 1000;
        EXPECT_GT(*value % 1000, last[p]);  // each producer's values keep their order
        last[p] = *value % 1000;
        ++count;
    }
    for (auto& t : producers) t.join();
    // Four producers each send 250 values, so 1000 must arrive.
    EXPECT_EQ(count, 1000);
}

}  // namespace
}  // namespace ferndocket
