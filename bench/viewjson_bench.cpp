// Writing and reading a full view (five viewers, 1,000 chat lines), as the worker and the window do
// every 250 ms. Anchor: the settings file's own JSON round trip (config::to_text and config::parse),
// scaled per byte; and, for a like-for-like reading, the tree reader and compact writer of json.h
// over the view's own text.
#include <benchmark/benchmark.h>

#include <string>

#include "settings/config.h"
#include "settings/json.h"
#include "viewjson/viewjson.h"

namespace {

HostView full_view() {
  HostView view;
  view.device_id = "123456789";
  view.access_code = "482913";
  view.server.value = ServerStatus::Online{};
  for (std::uint32_t id = 1; id <= 5; ++id) {
    // Odd ids carry "Helper AI" and even ids carry nullopt, so ids 1, 3 and 5 have it and ids 2
    // and 4 do not.
    view.viewers.push_back(ViewerView{id,
                                      "Supporter " + std::to_string(id),
                                      "203.0.113." + std::to_string(id) + ":50712",
                                      600u * id,
                                      id == 1,
                                      id % 2 ? std::optional<std::string>("Helper AI") : std::nullopt,
                                      {"screen", "voice"},
                                      id == 3});
  }
  view.last_activity = "Received report.pdf (1.2 MB) from Supporter 2";
  // Every third line (i = 0, 3, 6 …) is "You" and marked mine, and every tenth gets a second line.
  // The time is "10:" plus 10 + i % 50, so i = 7 gives "10:17" and i = 55 gives "10:15", always
  // two digits.
  for (int i = 0; i < 1000; ++i) {
    bool mine = i % 3 == 0;
    std::string text =
        "Line " + std::to_string(i) + ": open the \"Settings\" window and check C:\\Users\\ann";
    if (i % 10 == 0) text += "\nthen press Enter";
    view.chat.push_back(
        ChatLine{"10:" + std::to_string(10 + i % 50), mine ? "You" : "Supporter 1", text, mine});
  }
  view.chat_unread = 3;
  view.password_set = true;
  view.allow_ai = true;
  view.guide = GuideStep{2, 5, "Click \"Start\", then \"Settings\"", "",
                         std::array<std::uint16_t, 4>{10, 20, 300, 400}};
  view.audio_devices = {{"Microphone (USB Audio)", "Line In"}, {"Speakers (High Definition Audio)"}};
  view.audio_wanted = AudioWanted{true, true, std::nullopt, "Speakers (High Definition Audio)"};
  view.service = true;
  return view;
}

// A small settings file with two 64-character fields; its round trip is compared with the view's
// per byte through SetBytesProcessed, not per iteration.
Config settings() {
  Config config;
  config.device_id = "123456789";
  config.device_secret = std::string(64, 'a');
  config.audio_input = "Microphone (USB Audio)";
  config.password_key = std::string(64, 'b');
  return config;
}

void BM_AnchorSettingsRoundTrip(benchmark::State& state) {
  const Config config = settings();
  // Measured once before the loop; the config never changes, so each iteration writes the same
  // number of bytes.
  std::size_t bytes = config::to_text(config)->size();
  for (auto _ : state) {
    auto text = config::to_text(config);
    auto back = config::parse(*text);
    benchmark::DoNotOptimize(back->device_id.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AnchorSettingsRoundTrip);

// Parses and rewrites the exact text viewjson produces, so its bytes per second line up with
// BM_ViewRoundTrip over identical input.
void BM_AnchorTreeRoundTripOfTheViewText(benchmark::State& state) {
  const std::string text = viewjson::write_host_view(full_view());
  for (auto _ : state) {
    auto tree = json::parse(text);
    auto back = json::write_compact(*tree);
    benchmark::DoNotOptimize(back->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnchorTreeRoundTripOfTheViewText);

void BM_ViewRoundTrip(benchmark::State& state) {
  const HostView view = full_view();
  // The view is const, so this one size holds for every iteration; it is also shown as the "bytes"
  // counter.
  const std::size_t bytes = viewjson::write_host_view(view).size();
  for (auto _ : state) {
    auto text = viewjson::write_host_view(view);
    auto back = viewjson::read_host_view(text);
    benchmark::DoNotOptimize(back->chat.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ViewRoundTrip);

void BM_ViewWrite(benchmark::State& state) {
  const HostView view = full_view();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = viewjson::write_host_view(view);
    // Taken from each iteration's output, which is the same size every time because the view does
    // not change.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ViewWrite);

void BM_ViewRead(benchmark::State& state) {
  // Written once outside the timed loop, so only read_host_view is measured.
  const std::string text = viewjson::write_host_view(full_view());
  for (auto _ : state) {
    auto back = viewjson::read_host_view(text);
    benchmark::DoNotOptimize(back->chat.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ViewRead);

}  // namespace

BENCHMARK_MAIN();
