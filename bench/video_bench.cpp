// The video hot path against its anchors, in the same run: RGBA to I420 against libyuv's
// ABGRToI420 (libyuv's ABGR is red, green, blue, alpha in memory), the tent scaler 2560×1440 →
// 1920×1080 against stb_image_resize's triangle filter, the change comparison against memcmp, and
// the encoder thread's work per picture (conversion, encoding, the message and its queueing)
// against OpenH264's own encode of the same pictures. Also the allocations per published picture
// (the capture loop itself) and per encoded picture (operator new, counted). Pictures are a made-up desktop: text, flat areas and a
// photo-like region, changing like typing from one picture to the next.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#include <wels/codec_api.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "conn/conn.h"
#include "ratio_reporter.h"
#include "synthetic_screen.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/downscale.h"
#include "video/encode.h"
#include "video/encoder_thread.h"
#include "video/frames.h"
#include "video/periodic_stats.h"

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t WIDTH = 1920, HEIGHT = 1080;
constexpr video::Size WIDE{2560, 1440};
constexpr std::uint32_t PICTURES = 30;  // one second of typing

struct Pictures {
  std::vector<std::vector<std::uint8_t>> rgba;
  std::vector<video::I420> i420;
};

const Pictures& screens(std::uint32_t width, std::uint32_t height) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Pictures> made;
  auto& p = made[{width, height}];
  if (p.rgba.empty()) {
    p.rgba.resize(PICTURES);
    p.i420.resize(PICTURES);
    for (std::uint32_t n = 0; n < PICTURES; ++n) {
      synthetic_screen::draw(p.rgba[n], width, height, n);
      video::rgba_to_i420(p.rgba[n], width, height, p.i420[n]);
    }
  }
  return p;
}

void count_allocations(benchmark::State& state, std::uint64_t before, const char* name) {
  state.counters[name] = static_cast<double>(allocations.load() - before) /
                         static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// --- RGBA to I420 ---

// Argument 0: libyuv as it runs on this machine (AVX2 here), as our conversion does (its AVX2 pass
// is chosen at run time); 1: held to its SSSE3 code, what a processor without AVX2 would get.
void BM_AnchorLibyuvToI420(benchmark::State& state) {
  const auto& src = screens(WIDTH, HEIGHT).rgba[0];
  video::I420 out;
  video::rgba_to_i420(src, WIDTH, HEIGHT, out);  // only for the buffer
  libyuv::MaskCpuFlags(state.range(0) ? libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                                            libyuv::kCpuHasSSSE3
                                      : -1);
  for (auto _ : state) {
    libyuv::ABGRToI420(src.data(), WIDTH * 4, out.y(), WIDTH, out.u(), WIDTH / 2, out.v(), WIDTH / 2, WIDTH,
                       HEIGHT);
    benchmark::DoNotOptimize(out.data.data());
  }
  libyuv::MaskCpuFlags(-1);
}
BENCHMARK(BM_AnchorLibyuvToI420)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RgbaToI420(benchmark::State& state) {
  const auto& src = screens(WIDTH, HEIGHT).rgba[0];
  video::I420 out;
  for (auto _ : state) {
    video::rgba_to_i420(src, WIDTH, HEIGHT, out);
    benchmark::DoNotOptimize(out.data.data());
  }
}
BENCHMARK(BM_RgbaToI420)->Unit(benchmark::kMicrosecond);

// --- Scaling 2560×1440 to 1920×1080 ---

void stb_triangle(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst) {
  dst.resize(std::size_t{WIDTH} * HEIGHT * 4);
  stbir_resize_uint8_generic(src.data(), static_cast<int>(WIDE.width), static_cast<int>(WIDE.height), 0,
                             dst.data(), WIDTH, HEIGHT, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
}

void BM_AnchorStbTriangle(benchmark::State& state) {
  const auto& src = screens(WIDE.width, WIDE.height).rgba[0];
  std::vector<std::uint8_t> dst;
  for (auto _ : state) {
    stb_triangle(src, dst);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_AnchorStbTriangle)->Unit(benchmark::kMillisecond);

void BM_TentScale(benchmark::State& state) {
  const auto& src = screens(WIDE.width, WIDE.height).rgba[0];
  video::Scaler scaler;
  std::vector<std::uint8_t> dst;
  for (auto _ : state) {
    scaler.resize(src, WIDE, {WIDTH, HEIGHT}, HEIGHT, dst);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_TentScale)->Unit(benchmark::kMillisecond);

// --- Change comparison of two equal pictures (every byte is looked at) ---

void BM_AnchorMemcmp(benchmark::State& state) {
  const auto& a = screens(WIDTH, HEIGHT).rgba[0];
  const std::vector<std::uint8_t> b = a;
  for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
}
BENCHMARK(BM_AnchorMemcmp)->Unit(benchmark::kMicrosecond);

void BM_SamePicture(benchmark::State& state) {
  video::CapturedFrame a{screens(WIDTH, HEIGHT).rgba[0], WIDTH, HEIGHT};
  const video::CapturedFrame b = a;
  for (auto _ : state) benchmark::DoNotOptimize(video::same_picture(a, b));
}
BENCHMARK(BM_SamePicture)->Unit(benchmark::kMicrosecond);

// --- The capture side after the screen: shape, compare, publish, with the frame kept by the slot
// and an encoder until the next one (state.range(0): 1 for the wide monitor, which is scaled) ---

void BM_CaptureSide(benchmark::State& state) {
  const video::Size size = state.range(0) ? WIDE : video::Size{WIDTH, HEIGHT};
  const auto& pictures = screens(size.width, size.height).rgba;
  video::FrameMaker maker;
  std::shared_ptr<const video::CapturedFrame> slot, reader;
  std::uint32_t n = 0;
  // Warm up the pool and the scaler's weights.
  for (int i = 0; i < 4; ++i) {
    maker.capture_buffer() = pictures[n++ % PICTURES];
    maker.shape(size);
    reader = std::exchange(slot, maker.publish());
  }
  std::uint64_t published = 0;
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    // Stands in for the screen layer, which writes into the same buffer.
    auto& buffer = maker.capture_buffer();
    buffer.resize(pictures[0].size());
    std::memcpy(buffer.data(), pictures[n++ % PICTURES].data(), buffer.size());
    maker.shape(size);
    if (!maker.unchanged()) {
      reader = std::exchange(slot, maker.publish());
      ++published;
    }
  }
  state.counters["allocs_per_published"] = static_cast<double>(allocations.load() - before) /
                                           static_cast<double>(std::max<std::uint64_t>(1, published));
}
BENCHMARK(BM_CaptureSide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- The capture thread's loop itself (video::capture_loop), on a screen that changes every
// picture, with an encoder holding the newest frame; the pacing sleep is left out. Counts the
// allocations per published picture. ---

class SyntheticScreen final : public video::Screen {
 public:
  explicit SyntheticScreen(video::Size size) : size_(size), pictures_(screens(size.width, size.height).rgba) {}
  Result<std::vector<video::Monitor>> monitors() override {
    return std::vector<video::Monitor>{{0, 0, size_.width, size_.height, "synthetic", true}};
  }
  Result<void> capture(const video::Monitor&, std::vector<std::uint8_t>& rgba) override {
    const auto& picture = pictures_[n_++ % PICTURES];
    rgba.resize(picture.size());
    std::memcpy(rgba.data(), picture.data(), picture.size());
    return {};
  }

 private:
  video::Size size_;
  const std::vector<std::vector<std::uint8_t>>& pictures_;
  std::uint32_t n_ = 0;
};

void BM_CaptureLoop(benchmark::State& state) {
  const video::Size size = state.range(0) ? WIDE : video::Size{WIDTH, HEIGHT};
  auto shared = std::make_shared<video::CaptureShared>(std::make_shared<SyntheticScreen>(size));
  shared->slot.lock()->subscribers = 1;
  std::shared_ptr<const video::CapturedFrame> reader;
  std::uint64_t passes = 0, first_seq = 0, last_seq = 0, before = 0, after = 0;
  video::CaptureSystem system{
      false,
      [] {},
      [] { return false; },
      [] { return std::chrono::steady_clock::now(); },
      [&](std::chrono::nanoseconds) {
        {
          auto slot = shared->slot.lock();
          reader = slot->frame;  // an encoder keeps the newest picture
          last_seq = slot->seq;
        }
        // The first passes warm the pool and the scaler's weights.
        if (++passes == 4) {
          first_seq = last_seq;
          before = allocations.load();
        }
        if (passes >= 4 && !state.KeepRunning()) {
          after = allocations.load();
          shared->slot.lock()->subscribers = 0;
        }
      },
  };
  video::capture_loop(*shared, system);
  state.counters["allocs_per_published"] =
      static_cast<double>(after - before) / static_cast<double>(std::max<std::uint64_t>(1, last_seq - first_seq));
}
BENCHMARK(BM_CaptureLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- Encoding 1920×1080 ---

struct RawEncoder {
  ISVCEncoder* encoder = nullptr;
  RawEncoder() {
    WelsCreateSVCEncoder(&encoder);
    int quiet = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase params{};
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = WIDTH;
    params.iPicHeight = HEIGHT;
    params.iTargetBitrate = video::TARGET_BITRATE;
    params.iRCMode = RC_QUALITY_MODE;
    params.fMaxFrameRate = video::MAX_FRAME_RATE;
    encoder->Initialize(&params);
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  }
  ~RawEncoder() {
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
  int encode(const video::I420& picture) {
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = WIDTH;
    source.iPicHeight = HEIGHT;
    source.iStride[0] = WIDTH;
    source.iStride[1] = source.iStride[2] = WIDTH / 2;
    source.pData[0] = const_cast<std::uint8_t*>(picture.y());
    source.pData[1] = const_cast<std::uint8_t*>(picture.u());
    source.pData[2] = const_cast<std::uint8_t*>(picture.v());
    SFrameBSInfo info{};
    encoder->EncodeFrame(&source, &info);
    return info.iFrameSizeInBytes;
  }
};

// OpenH264 alone, on pictures already in I420: the floor.
void BM_AnchorOpenH264Encode(benchmark::State& state) {
  const auto& pictures = screens(WIDTH, HEIGHT).i420;
  RawEncoder raw;
  raw.encode(pictures[0]);  // the first picture is a much slower keyframe
  std::uint32_t n = 1;
  const std::uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(raw.encode(pictures[n++ % PICTURES]));
  count_allocations(state, before, "allocs_per_picture");
}
BENCHMARK(BM_AnchorOpenH264Encode)->Unit(benchmark::kMillisecond);

// What the encoder thread does with each published picture (video::PictureSender: make sure of the
// encoder, convert, encode, count, build the message and queue it); the sender's end takes it off
// again.
class EncoderThreadSide {
 public:
  EncoderThreadSide() : queues_(conn::make_queues()), metrics_(metrics::make("video", video::STATS_PERIOD_SECS)) {
    for (const auto& p : screens(WIDTH, HEIGHT).rgba) frames_.push_back({p, WIDTH, HEIGHT});
  }
  // False, with the benchmark stopped, when the encoder fails.
  bool picture(benchmark::State& state, std::uint32_t n) {
    auto& [outbox, queues] = queues_;
    if (auto sent = sender_.send(frames_[n % PICTURES], false, outbox, metrics_); !sent) {
      state.SkipWithError(sent.error().c_str());
      return false;
    }
    if (auto got = queues.main.try_recv()) queues.video_in_flight->fetch_sub(1);
    return true;
  }

 private:
  std::vector<video::CapturedFrame> frames_;
  std::pair<Outbox, OutboxQueues> queues_;
  Metrics metrics_;
  video::PictureSender sender_{1};
};

void BM_EncoderThreadPicture(benchmark::State& state) {
  EncoderThreadSide side;
  side.picture(state, 0);
  std::uint32_t n = 1;
  const std::uint64_t before = allocations.load();
  for (auto _ : state)
    if (!side.picture(state, n++)) break;
  count_allocations(state, before, "allocs_per_picture");
}
BENCHMARK(BM_EncoderThreadPicture)->Unit(benchmark::kMillisecond);

// The same two measurements picture by picture in one loop, each with its own encoder, so that a
// change of the machine's load hits both alike; the time reported is the encoder thread's.
void BM_EncodePaired(benchmark::State& state) {
  const auto& pictures = screens(WIDTH, HEIGHT).i420;
  RawEncoder raw;
  EncoderThreadSide side;
  // Both start with their keyframe outside the measurement.
  raw.encode(pictures[0]);
  side.picture(state, 0);
  double anchor = 0, thread = 0;
  std::uint32_t n = 1;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const std::uint32_t at = n++;
    auto t0 = clock::now();
    benchmark::DoNotOptimize(raw.encode(pictures[at % PICTURES]));
    auto t1 = clock::now();
    if (!side.picture(state, at)) break;
    auto t2 = clock::now();
    anchor += std::chrono::duration<double>(t1 - t0).count();
    thread += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["beyond_openh264_pct"] = anchor > 0 ? 100.0 * (thread - anchor) / anchor : 0.0;
}
BENCHMARK(BM_EncodePaired)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The tent scaler's output next to stb's, per channel.
void report_scaler_agreement() {
  const auto& src = screens(WIDE.width, WIDE.height).rgba[0];
  std::vector<std::uint8_t> ours, theirs;
  video::Scaler().resize(src, WIDE, {WIDTH, HEIGHT}, HEIGHT, ours);
  stb_triangle(src, theirs);
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  std::printf("tent scaler against stb triangle, 2560x1440 -> 1920x1080: largest difference %d per channel\n",
              worst);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  report_scaler_agreement();
  bench_ratio::RatioReporter reporter({{"BM_RgbaToI420", "BM_AnchorLibyuvToI420/0"},
                                       {"BM_RgbaToI420", "BM_AnchorLibyuvToI420/1"},
                                       {"BM_TentScale", "BM_AnchorStbTriangle"},
                                       {"BM_SamePicture", "BM_AnchorMemcmp"},
                                       {"BM_EncoderThreadPicture", "BM_AnchorOpenH264Encode"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
