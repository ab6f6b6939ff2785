// Events on their way to the page: every event arrives, in emission order, in
// batches, with at most one batch on its way and one drain scheduled at a time.
#include "host/event_queue.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tarn::host {
namespace {

PendingEvent event(std::string payload) {
  return {"install://progress", std::move(payload)};
}

std::vector<std::string> payloads(const std::vector<PendingEvent>& batch) {
  std::vector<std::string> out;
  for (const PendingEvent& e : batch) out.push_back(e.payload);
  return out;
}

TEST(EventQueue, OneDrainCollectsEverythingPendingInOrder) {
  EventQueue queue;
  EXPECT_TRUE(queue.push(event("1"))) << "the first event schedules a drain";
  EXPECT_FALSE(queue.push(event("2"))) << "the drain is already scheduled";
  EXPECT_FALSE(queue.push(event("3")));
  EXPECT_EQ(payloads(queue.take_batch()), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(EventQueue, EventsDuringADeliveryLeaveTogetherAfterIt) {
  EventQueue queue;
  ASSERT_TRUE(queue.push(event("1")));
  ASSERT_EQ(queue.take_batch().size(), 1U);
  // The batch is on its way: newer events wait, and no drain is scheduled.
  EXPECT_FALSE(queue.push(event("2")));
  EXPECT_FALSE(queue.push(event("3")));
  EXPECT_TRUE(queue.batch_delivered()) << "pending events need the next drain";
  EXPECT_FALSE(queue.push(event("4"))) << "that drain is scheduled already";
  EXPECT_EQ(payloads(queue.take_batch()), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_FALSE(queue.batch_delivered()) << "nothing pending, nothing to schedule";
  EXPECT_TRUE(queue.push(event("5"))) << "idle again: the next event schedules a drain";
}

TEST(EventQueue, AnEmptyDrainLeavesNothingOnItsWay) {
  EventQueue queue;
  EXPECT_TRUE(queue.take_batch().empty());
  EXPECT_TRUE(queue.push(event("1"))) << "an empty batch is not waited for";
}

// Emitting threads against a simulated UI thread that drains whenever a drain
// is scheduled and delivers each batch some time later.
TEST(EventQueue, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEventsPerThread = 20000;
  EventQueue queue;
  std::atomic<int> drains_scheduled{0};
  std::atomic<int> most_drains_scheduled{0};
  const auto scheduled = [&] {
    const int now = ++drains_scheduled;
    int most = most_drains_scheduled.load();
    while (now > most && !most_drains_scheduled.compare_exchange_weak(most, now)) {
    }
  };

  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        if (queue.push(event(std::to_string(t) + ":" + std::to_string(i)))) scheduled();
      }
    });
  }

  std::vector<int> next_of_thread(kThreads, 0);
  int received = 0;
  bool in_order = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (in_order && received < kThreads * kEventsPerThread &&
         std::chrono::steady_clock::now() < deadline) {
    if (drains_scheduled.load() == 0) {
      std::this_thread::yield();
      continue;
    }
    --drains_scheduled;
    for (const PendingEvent& e : queue.take_batch()) {
      const int thread = std::stoi(e.payload.substr(0, e.payload.find(':')));
      const int index = std::stoi(e.payload.substr(e.payload.find(':') + 1));
      in_order = in_order && index == next_of_thread[thread];
      ++next_of_thread[thread];
      ++received;
    }
    if (queue.batch_delivered()) scheduled();
  }
  for (std::thread& emitter : emitters) emitter.join();
  EXPECT_TRUE(in_order) << "an emitting thread's events arrived out of order";
  EXPECT_EQ(received, kThreads * kEventsPerThread);
  EXPECT_EQ(most_drains_scheduled.load(), 1) << "never more than one drain at a time";
}

TEST(EventNames, LettersDigitsAndDashSlashColonUnderscore) {
  const struct {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"install://progress", true},
      {"a-b_c/d:9", true},
      {"X", true},
      {"", false},
      {"install progress", false},
      {"install.progress", false},
      {"é", false},
      {"a\"b", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

TEST(EmitScript, HandsTheBatchToThePageBridgeAsOneArrayInOrder) {
  EXPECT_EQ(emit_script({{"install://progress", R"({"stage":"manifest","done":0,"total":0})"},
                         {"other", "null"}}),
            "window.__TARN_BRIDGE__&&window.__TARN_BRIDGE__.emit(["
            R"(["install://progress",{"stage":"manifest","done":0,"total":0}],["other",null]]);)");
}

}  // namespace
}  // namespace tarn::host
