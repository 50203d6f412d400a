/*
 * Speaks to the Windows audio session API for the device layer: WasapiLayer lists endpoints, finds
 * the default and reads mix formats, each call under its own COM scope, and builds WasapiStream
 * objects. A stream activates a shared-mode, event-driven audio client on the device's mix format,
 * which must still equal the requested configuration. start() runs a pump thread that hands the
 * stream, as a PumpDevice, to pump_stream, and that thread moves buffers between the device and
 * the callback. The destructor signals the stop event, joins the thread and only then stops the
 * client. Small RAII wrappers own COM references, COM-allocated memory and property values.
 */
#include <windows.h>

// clang-format off
// initguid.h first: the property key of the friendly name is defined, not only declared, here.
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "audio/devices.h"
#include "audio/devices_win.h"
#include "audio/stream_pump.h"
#include "platform/handle_win.h"
#include "platform/threads.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace audio {

namespace {

// COM for the calling thread, in the multi-threaded apartment. A thread that already chose the
// single-threaded one keeps it: the audio objects work from either.
class ComScope {
 public:
  // CoInitializeEx returns S_FALSE when COM is already set up in the same apartment, which
  // SUCCEEDED counts, so the matching CoUninitialize keeps the count balanced; a thread already in
  // the single-threaded apartment gets a failure and is left as it was.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Move-only: the reference passes over and the source is left null, so each reference is
  // released exactly once.
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  // For the calls that hand out a new reference.
  T** put() {
    // Releases any held reference first, so reusing a ComPtr as an out-parameter does not leak the
    // old one.
    reset();
    return &ptr_;
  }
  // For calls such as CoCreateInstance, Activate and GetService, which take a void**
  // out-parameter.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// Memory that COM hands out for the caller to free.
template <class T>
class CoTaskMem {
 public:
  CoTaskMem() = default;
  CoTaskMem(const CoTaskMem&) = delete;
  CoTaskMem& operator=(const CoTaskMem&) = delete;
  ~CoTaskMem() { CoTaskMemFree(ptr_); }
  T* get() const { return ptr_; }
  T** put() {
    // CoTaskMemFree accepts null, so neither put nor the destructor needs a check.
    CoTaskMemFree(std::exchange(ptr_, nullptr));
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

class PropVariant {
 public:
  PropVariant() { PropVariantInit(&value_); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  ~PropVariant() { PropVariantClear(&value_); }
  PROPVARIANT* get() { return &value_; }
  const PROPVARIANT& operator*() const { return value_; }

 private:
  PROPVARIANT value_;
};

// "IAudioClient::Start: <the system's words> (0x88890004)".
std::string hr_text(std::string_view call, HRESULT hr) {
  // Sixteen bytes hold "0x", eight hex digits and the terminator.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  std::string words = wide::system_message(static_cast<unsigned long>(hr));
  if (words.empty()) return textfmt::format("{} failed ({})", call, code);
  return textfmt::format("{}: {} ({})", call, words, code);
}

using Failed = std::unexpected<std::string>;

// A running stream's failed call; only an invalidated device is gone for good.
std::unexpected<StreamFault> stream_fault(std::string_view call, HRESULT hr) {
  // The flag marks a fault as permanent only for AUDCLNT_E_DEVICE_INVALIDATED; every other code is
  // reported without it.
  return std::unexpected(StreamFault{hr_text(call, hr), hr == AUDCLNT_E_DEVICE_INVALIDATED});
}

// How long a stream's thread pauses after its wait for the device failed.
constexpr DWORD FAILED_WAIT_PAUSE_MS = 10;

EDataFlow flow_of(Direction direction) { return direction == Direction::Input ? eCapture : eRender; }

std::expected<ComPtr<IMMDeviceEnumerator>, std::string> make_enumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.put_void());
  if (FAILED(hr)) return Failed(hr_text("CoCreateInstance(MMDeviceEnumerator)", hr));
  return enumerator;
}

std::optional<std::string> friendly_name(IMMDevice& device) {
  ComPtr<IPropertyStore> store;
  // Any failure, a value that is not a wide string, or a null string gives no name, so the device
  // is still listed, only unnamed.
  if (FAILED(device.OpenPropertyStore(STGM_READ, store.put()))) return std::nullopt;
  PropVariant value;
  if (FAILED(store->GetValue(PKEY_Device_FriendlyName, value.get())) || (*value).vt != VT_LPWSTR ||
      (*value).pwszVal == nullptr) {
    return std::nullopt;
  }
  return wide::to_utf8_strict((*value).pwszVal);
}

std::optional<Device> describe_device(IMMDevice& device, Direction direction) {
  CoTaskMem<wchar_t> id;
  // A device whose id cannot be read is dropped, because the id is what activate_client later
  // opens it by.
  if (FAILED(device.GetId(id.put()))) return std::nullopt;
  return Device{wide::to_utf8(id.get()), friendly_name(device), direction};
}

std::expected<ComPtr<IAudioClient>, std::string> activate_client(const Device& device) {
  auto enumerator = make_enumerator();
  if (!enumerator) return Failed(enumerator.error());
  ComPtr<IMMDevice> endpoint;
  // The endpoint is looked up again from the stored id each time, so a Device stays a plain value
  // holding no COM reference.
  HRESULT hr = (*enumerator)->GetDevice(wide::to_utf16(device.id).c_str(), endpoint.put());
  if (FAILED(hr)) return Failed(hr_text("IMMDeviceEnumerator::GetDevice", hr));
  ComPtr<IAudioClient> client;
  hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
  if (FAILED(hr)) return Failed(hr_text("IMMDevice::Activate(IAudioClient)", hr));
  return client;
}

// Keeps the WAVEFORMATEX that GetMixFormat allocated alongside its parsed DeviceConfig, because
// open passes that very structure to Initialize afterwards; read_mix_format fills both, and an
// unknown tag fails with format_of's text.
struct MixFormat {
  CoTaskMem<WAVEFORMATEX> wave;
  DeviceConfig config;
};

std::expected<void, std::string> read_mix_format(IAudioClient& client, MixFormat& out) {
  HRESULT hr = client.GetMixFormat(out.wave.put());
  if (FAILED(hr)) return Failed(hr_text("IAudioClient::GetMixFormat", hr));
  auto format = format_of(*out.wave.get());
  if (!format) return Failed(format.error());
  out.config = DeviceConfig{out.wave.get()->nChannels, out.wave.get()->nSamplesPerSec, *format};
  return {};
}

// One shared-mode, event-driven stream. Its thread waits for the device's event and moves one
// buffer per event between the device and the callback. Built, started and dropped on one thread,
// whose COM it keeps alive meanwhile.
class WasapiStream final : public Stream, private PumpDevice {
 public:
  // Order matters: the flag and the manual-reset stop event reach the pump in either its wait or
  // its pause, the join ensures no callback runs any more, and only a client whose Start succeeded
  // is stopped.
  ~WasapiStream() override {
    stopping_.store(true);
    if (stop_.valid()) SetEvent(stop_.get());
    if (pump_.joinable()) pump_.join();
    if (started_) client_->Stop();
  }

  static std::expected<StreamPtr, std::string> build(const Device& device, const StreamConfig& config,
                                                     InputCallback on_input, OutputCallback on_output,
                                                     StreamErrorCallback on_error) {
    // The constructor is private, so make_unique cannot reach it.
    auto stream = std::unique_ptr<WasapiStream>(new WasapiStream());
    stream->format_ = config.format;
    stream->channels_ = config.channels;
    stream->on_input_ = std::move(on_input);
    stream->on_output_ = std::move(on_output);
    stream->on_error_ = std::move(on_error);
    // The callbacks are stored before open, since open decides between capture and render by
    // whether on_input_ is set.
    if (auto opened = stream->open(device, config); !opened) return Failed(opened.error());
    return StreamPtr(std::move(stream));
  }

  std::expected<void, std::string> start() override {
    // The pump runs before the client starts; if Start then fails, started_ stays false and the
    // destructor still stops and joins the pump without calling Stop.
    auto pump = threads::spawn("", [this] { run(); });
    if (!pump) return Failed(pump.error().text);
    pump_ = std::move(*pump);
    HRESULT hr = client_->Start();
    if (FAILED(hr)) return Failed(hr_text("IAudioClient::Start", hr));
    started_ = true;
    return {};
  }

 private:
  WasapiStream() = default;

  // build_input_stream passes no output callback and build_output_stream no input callback, so a
  // set input callback marks a capture stream.
  bool is_input() const { return static_cast<bool>(on_input_); }

  std::expected<void, std::string> open(const Device& device, const StreamConfig& config) {
    auto client = activate_client(device);
    if (!client) return Failed(client.error());
    client_ = std::move(*client);
    // Shared mode takes the mix format only; the engine asked for what it read a moment ago.
    MixFormat mix;
    if (auto read = read_mix_format(*client_.get(), mix); !read) return read;
    // Shared mode records and plays only in the mix format, so any mismatch with the requested
    // channels, rate or streamable format is refused instead of converted.
    if (mix.config.channels != config.channels || mix.config.sample_rate != config.sample_rate ||
        stream_format(mix.config.format) != config.format) {
      return Failed(textfmt::format("the device's format changed to {}", describe(mix.config)));
    }
    // Buffer duration and periodicity of 0 leave the buffer size to the system.
    HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                     mix.wave.get(), nullptr);
    if (FAILED(hr)) return Failed(hr_text("IAudioClient::Initialize", hr));
    // ready_ auto-resets, so each device signal wakes one wait; stop_ is manual-reset and stays
    // signalled once set, so every later wait sees it.
    ready_ = UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    stop_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready_.valid() || !stop_.valid())
      return Failed(hr_text("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
    hr = client_->SetEventHandle(ready_.get());
    if (FAILED(hr)) return Failed(hr_text("IAudioClient::SetEventHandle", hr));
    hr = client_->GetBufferSize(&buffer_frames_);
    if (FAILED(hr)) return Failed(hr_text("IAudioClient::GetBufferSize", hr));
    // nBlockAlign is the bytes of one frame across all channels, e.g. 8 for two F32 channels.
    frame_bytes_ = mix.wave.get()->nBlockAlign;
    if (is_input()) {
      hr = client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void());
      if (FAILED(hr)) return Failed(hr_text("IAudioClient::GetService(IAudioCaptureClient)", hr));
      // A buffer the device marks silent is handed on as zeros from here, so the pump never allocates.
      silence_.assign(static_cast<std::size_t>(buffer_frames_) * frame_bytes_, std::byte{0});
    } else {
      hr = client_->GetService(__uuidof(IAudioRenderClient), render_.put_void());
      if (FAILED(hr)) return Failed(hr_text("IAudioClient::GetService(IAudioRenderClient)", hr));
    }
    return {};
  }

  void run() {
    // The pump thread needs COM of its own, and this scope spans the whole pump.
    ComScope com;
    pump_stream(*this, on_error_);
  }

  std::expected<Wake, StreamFault> wait() override {
    HANDLE events[2] = {stop_.get(), ready_.get()};
    // With both events signalled the lower index is reported, so a stop wins over a pending
    // buffer.
    DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) return Wake::Stop;
    if (woken == WAIT_OBJECT_0 + 1) return Wake::Ready;
    // Any other result, WAIT_FAILED included, becomes a fault built from the thread's last error.
    return stream_fault("WaitForMultipleObjects", HRESULT_FROM_WIN32(GetLastError()));
  }

  std::expected<void, StreamFault> move() override { return is_input() ? take_input() : give_output(); }

  bool rest() override {
    // Reports, after the pause, whether the destructor has asked for a stop.
    Sleep(FAILED_WAIT_PAUSE_MS);
    return stopping_.load();
  }

  InputBuffer input_view(const BYTE* data, UINT32 frames) const {
    // A count of samples, not frames: 480 stereo frames give a span of 960 values.
    std::size_t count = static_cast<std::size_t>(frames) * channels_;
    switch (format_) {
      case SampleFormat::F32:
        return std::span<const float>(reinterpret_cast<const float*>(data), count);
      case SampleFormat::I32:
        return std::span<const std::int32_t>(reinterpret_cast<const std::int32_t*>(data), count);
      case SampleFormat::I16:
        return std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(data), count);
      case SampleFormat::U16:
        // U16 leaves the switch for the return below, which also serves any value outside the four
        // cases.
        break;
    }
    return std::span<const std::uint16_t>(reinterpret_cast<const std::uint16_t*>(data), count);
  }

  OutputBuffer output_view(BYTE* data, UINT32 frames) const {
    std::size_t count = static_cast<std::size_t>(frames) * channels_;
    switch (format_) {
      case SampleFormat::F32:
        return std::span<float>(reinterpret_cast<float*>(data), count);
      case SampleFormat::I32:
        return std::span<std::int32_t>(reinterpret_cast<std::int32_t*>(data), count);
      case SampleFormat::I16:
        return std::span<std::int16_t>(reinterpret_cast<std::int16_t*>(data), count);
      case SampleFormat::U16:
        break;
    }
    return std::span<std::uint16_t>(reinterpret_cast<std::uint16_t*>(data), count);
  }

  // Every packet the device holds, oldest first.
  std::expected<void, StreamFault> take_input() {
    while (true) {
      UINT32 frames = 0;
      HRESULT hr = capture_->GetNextPacketSize(&frames);
      if (FAILED(hr)) return stream_fault("IAudioCaptureClient::GetNextPacketSize", hr);
      // Zero frames means the device holds no more packets, which ends this wake.
      if (frames == 0) return {};
      BYTE* data = nullptr;
      DWORD flags = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return stream_fault("IAudioCaptureClient::GetBuffer", hr);
      // AUDCLNT_S_BUFFER_EMPTY is a success code, so it passes the FAILED check and must be tested
      // on its own; no buffer was handed out, so none is released.
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return {};
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        // A silent packet's data is not read: zeros from silence_ go out instead, capped at
        // buffer_frames_ frames because silence_ holds no more.
        on_input_(
            input_view(reinterpret_cast<const BYTE*>(silence_.data()), std::min(frames, buffer_frames_)));
      } else {
        on_input_(input_view(data, frames));
      }
      // Releases the packet's full frame count from GetBuffer, even when the silent view was
      // capped.
      hr = capture_->ReleaseBuffer(frames);
      if (FAILED(hr)) return stream_fault("IAudioCaptureClient::ReleaseBuffer", hr);
    }
  }

  // Fills what the device has room for.
  std::expected<void, StreamFault> give_output() {
    UINT32 padding = 0;
    HRESULT hr = client_->GetCurrentPadding(&padding);
    if (FAILED(hr)) return stream_fault("IAudioClient::GetCurrentPadding", hr);
    // Room is the buffer size less the frames still queued, e.g. 480 - 200 = 280; the min keeps
    // the subtraction from wrapping if padding ever exceeds the buffer.
    UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
    if (frames == 0) return {};
    BYTE* data = nullptr;
    hr = render_->GetBuffer(frames, &data);
    if (FAILED(hr)) return stream_fault("IAudioRenderClient::GetBuffer", hr);
    // The callback must fill the whole span, because the frames are released as written data with
    // no flags.
    on_output_(output_view(data, frames));
    hr = render_->ReleaseBuffer(frames, 0);
    if (FAILED(hr)) return stream_fault("IAudioRenderClient::ReleaseBuffer", hr);
    return {};
  }

  ComScope com_;  // first in, last out
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  ComPtr<IAudioRenderClient> render_;
  UniqueHandle ready_;
  UniqueHandle stop_;
  UINT32 buffer_frames_ = 0;
  std::size_t frame_bytes_ = 0;
  std::vector<std::byte> silence_;
  SampleFormat format_ = SampleFormat::F32;
  std::size_t channels_ = 0;
  InputCallback on_input_;
  OutputCallback on_output_;
  StreamErrorCallback on_error_;
  std::thread pump_;
  // Written by the destructor on the owner's thread and read by rest() on the pump thread, hence
  // atomic.
  std::atomic<bool> stopping_{false};
  bool started_ = false;
};

class WasapiLayer final : public DeviceLayer {
 public:
  std::expected<std::vector<Device>, std::string> devices(Direction direction) override {
    // Declared before the COM objects, so they are all released before COM is uninitialised on
    // return.
    ComScope com;
    auto enumerator = make_enumerator();
    if (!enumerator) return Failed(enumerator.error());
    ComPtr<IMMDeviceCollection> collection;
    // DEVICE_STATE_ACTIVE leaves out disabled, unplugged and absent endpoints.
    HRESULT hr = (*enumerator)->EnumAudioEndpoints(flow_of(direction), DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(hr)) return Failed(hr_text("IMMDeviceEnumerator::EnumAudioEndpoints", hr));
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return Failed(hr_text("IMMDeviceCollection::GetCount", hr));
    std::vector<Device> found;
    for (UINT at = 0; at < count; ++at) {
      ComPtr<IMMDevice> device;
      // An item that cannot be fetched or described is skipped, not reported.
      if (FAILED(collection->Item(at, device.put()))) continue;
      if (auto described = describe_device(*device.get(), direction)) found.push_back(std::move(*described));
    }
    return found;
  }

  std::optional<Device> default_device(Direction direction) override {
    ComScope com;
    auto enumerator = make_enumerator();
    if (!enumerator) return std::nullopt;
    ComPtr<IMMDevice> device;
    if (FAILED((*enumerator)->GetDefaultAudioEndpoint(flow_of(direction), eConsole, device.put()))) {
      return std::nullopt;
    }
    return describe_device(*device.get(), direction);
  }

  std::expected<DeviceConfig, std::string> default_config(const Device& device) override {
    ComScope com;
    auto client = activate_client(device);
    if (!client) return Failed(client.error());
    MixFormat mix;
    if (auto read = read_mix_format(*client->get(), mix); !read) return Failed(read.error());
    return mix.config;
  }

  std::expected<StreamPtr, std::string> build_input_stream(const Device& device, const StreamConfig& config,
                                                           InputCallback on_data,
                                                           StreamErrorCallback on_error) override {
    return WasapiStream::build(device, config, std::move(on_data), nullptr, std::move(on_error));
  }

  std::expected<StreamPtr, std::string> build_output_stream(const Device& device, const StreamConfig& config,
                                                            OutputCallback on_data,
                                                            StreamErrorCallback on_error) override {
    return WasapiStream::build(device, config, nullptr, std::move(on_data), std::move(on_error));
  }
};

}  // namespace

std::expected<DeviceFormat, std::string> format_of(const WAVEFORMATEX& wave) {
  using Kind = DeviceFormat::Kind;
  WORD tag = wave.wFormatTag;
  // Extensible fields are read only when cbSize says the structure holds them; otherwise the tag
  // stays WAVE_FORMAT_EXTENSIBLE and reaches the error below.
  if (tag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave);
    // E.g. an extensible mix with the float subformat and 32 bits gives Float 32, which
    // stream_format maps to F32.
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) tag = WAVE_FORMAT_IEEE_FLOAT;
    if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) tag = WAVE_FORMAT_PCM;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT) return DeviceFormat{Kind::Float, wave.wBitsPerSample};
  if (tag == WAVE_FORMAT_PCM) {
    // 8-bit PCM yields U8, which stream_format rejects.
    return DeviceFormat{wave.wBitsPerSample == 8 ? Kind::Unsigned : Kind::Signed, wave.wBitsPerSample};
  }
  return Failed(
      textfmt::format("the device's sample format is unknown (format tag {})", static_cast<unsigned>(tag)));
}

std::shared_ptr<DeviceLayer> system_devices() { return std::make_shared<WasapiLayer>(); }

}  // namespace audio
