// Ordinary use that the host's limits must never refuse, end to end: the host under wine, the test
// rendezvous server with signed-length session tokens and two test viewers. Run by hand (it talks
// for 90 seconds):
//   e2e_tests --gtest_also_run_disabled_tests --gtest_filter='HonestUse.*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/codec.h"
#include "running_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HonestUse, DISABLED_NothingOrdinaryIsRefusedOrDropped) {
  e2e::RunningHost host;
  // A server that signs its tokens.
  host.server().set_token_length(1500);
  auto ann = host.admit("Ann");
  ASSERT_TRUE(ann) << host.log();
  ASSERT_TRUE(ann->wait_for<Message::ControlState>(10s, [](const auto& s) { return s.you_control; }));
  auto bea = host.admit("Bea");
  ASSERT_TRUE(bea) << host.log();
  ASSERT_TRUE(bea->wait_for<Message::ControlState>(10s, [](const auto& s) { return s.viewers == 2; }));

  // Bea asks for control; Ann's program closes the prompt without an answer; Bea asks again 4 s later.
  bea->request_control();
  ASSERT_TRUE(ann->wait_for<Message::ControlRequested>(10s));
  std::this_thread::sleep_for(4s);
  bea->request_control();
  EXPECT_TRUE(
      testenv::eventually([&] { return ann->received<Message::ControlRequested>().size() == 2; }, 10s))
      << "the second request never reached the controller";

  // Ann sends eight files side by side: all started, their chunks interleaved, then all ended.
  constexpr std::uint32_t FILES = 8;
  for (std::uint32_t id = 1; id <= FILES; ++id)
    ann->send(Message{
        Message::FileStart{id, "side by side " + std::to_string(id) + ".bin", 2 * 1000, std::nullopt}});
  for (int half = 0; half < 2; ++half)
    for (std::uint32_t id = 1; id <= FILES; ++id)
      ann->send(
          Message{Message::FileChunk{id, std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(id))}});
  for (std::uint32_t id = 1; id <= FILES; ++id) ann->send(Message{Message::FileEnd{id}});
  EXPECT_TRUE(testenv::eventually([&] { return ann->received<Message::FileResult>().size() == FILES; }, 20s));
  for (const auto& result : ann->received<Message::FileResult>())
    EXPECT_TRUE(result.ok) << "file " << result.id << ": " << result.text;

  // Ann talks for 90 s through a sound card that runs 1 % fast; Bea hears every packet.
  const auto period = std::chrono::duration_cast<Clock::duration>(20ms * 100 / 101);
  const auto packets = static_cast<std::size_t>(90s / period);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < packets; ++i) {
    std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(i));
    ann->send_audio(std::vector<std::uint8_t>(audio::PACKET_BYTES, 0));
  }
  auto heard = [&] {
    std::size_t n = 0;
    for (const auto& audio : bea->received<Message::Audio>()) n += audio.source != 0;
    return n;
  };
  EXPECT_TRUE(testenv::eventually([&] { return heard() == packets; }, 10s));
  std::size_t stored = 0;
  for (const auto& result : ann->received<Message::FileResult>()) stored += result.ok;
  std::printf(
      "talked %zu packets in %.1f s, %zu heard; %zu control requests reached the controller; "
      "%zu of %u files stored\n",
      packets, std::chrono::duration<double>(Clock::now() - start).count(), heard(),
      ann->received<Message::ControlRequested>().size(), ann->received<Message::FileResult>().size(), FILES);
  EXPECT_FALSE(ann->ended());
  EXPECT_FALSE(bea->ended());
}

}  // namespace
