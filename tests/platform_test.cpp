/*
 * Checks cancellation contexts, RFC 3339 time text, SHA-256 and random hex strings. A cancel
 * passes from a parent context to its child, whose err() then tests false and carries the reason,
 * and whose registered callbacks run. The timing checks use wide upper bounds that leave room for
 * a slow machine yet still catch a wait that ran its full length.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/crypto.h"

namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancelParent] = dv::withCancel(dv::Context::background());
  auto [child, cancelChild] = dv::withCancel(parent);
  std::atomic<int> called{0};
  child.onCancel([&] { ++called; });
  // Adds 100 rather than 1, so a removal that failed would show as 101 in the count below.
  uint64_t removed = child.onCancel([&] { called += 100; });
  child.removeOnCancel(removed);
  EXPECT_TRUE(child.err());
  cancelParent();
  EXPECT_TRUE(child.done());
  EXPECT_EQ(child.err().message(), "context canceled");
  EXPECT_TRUE(dv::isCanceled(child.err().error()));
  EXPECT_EQ(called, 1);
  child.onCancel([&] { ++called; });  // registered after the end: runs at once
  EXPECT_EQ(called, 2);
  cancelChild();  // a second cancel changes nothing
  EXPECT_EQ(called, 2);
  EXPECT_FALSE(dv::Context::background().done());
}

TEST(Context, DeadlinesAndSleeps) {
  auto [ctx, cancel] = dv::withTimeout(dv::Context::background(), 30ms);
  EXPECT_TRUE(ctx.waitFor(2s));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");
  EXPECT_TRUE(dv::isDeadline(ctx.err().error()));
  auto [live, stop] = dv::withCancel(dv::Context::background());
  // The init capture copies the cancel function: the detached thread may outlive this scope, and
  // C++17 forbids capturing a structured binding by its bare name.
  std::thread([stop = stop] {
    std::this_thread::sleep_for(20ms);
    stop();
  }).detach();
  auto started = std::chrono::steady_clock::now();
  dv::Status st = dv::sleepFor(live, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // woken by the cancel, not the time
  EXPECT_EQ(st.message(), "context canceled");
  // A wrapped cancellation keeps its identity.
  dv::Error wrapped = dv::Error::wrap("the download stopped", dv::canceledError());
  EXPECT_EQ(wrapped.message(), "the download stopped: context canceled");
  EXPECT_TRUE(dv::isCanceled(wrapped));
}

TEST(Platform, TimesDigestsAndRandomness) {
  // Nine different fraction digits expose any rounding, since the round trip must give back the
  // same nanosecond.
  auto t = std::chrono::system_clock::from_time_t(1797301454) + 123456789ns;
  std::string text = dv::rfc3339(t);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123456789(Z|[+-]\d\d:\d\d))"))) << text;
  dv::SysTime back;
  ASSERT_TRUE(dv::parseRfc3339(text, &back));
  EXPECT_EQ(back, t);
  // 04:24:14 at +02:00 is 02:24:14 UTC, the same whole second as t.
  ASSERT_TRUE(dv::parseRfc3339("2026-12-15T04:24:14+02:00", &back));
  EXPECT_EQ(std::chrono::system_clock::to_time_t(back), 1797301454);
  EXPECT_FALSE(dv::parseRfc3339("2026-12-15 04:24:14", &back));
  EXPECT_EQ(dv::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string a = dv::randomHex(4), b = dv::randomHex(4);
  EXPECT_EQ(a.size(), 8u);
  EXPECT_NE(a, b);
}

}  // namespace
