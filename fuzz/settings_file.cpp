// The settings file's text: any bytes give settings or an error; settings written out read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = config::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto text = config::to_text(*parsed);
  if (!text) std::abort();  // the reader yields only UTF-8, so writing cannot fail
  auto again = config::parse(*text);
  if (!again) std::abort();
  const Config& a = *parsed;
  const Config& b = *again;
  if (a.device_id != b.device_id || a.device_secret != b.device_secret || a.mic_on != b.mic_on ||
      a.speaker_on != b.speaker_on || a.audio_input != b.audio_input || a.audio_output != b.audio_output ||
      a.password_key != b.password_key || a.start_minimized != b.start_minimized ||
      a.allow_ai != b.allow_ai) {
    std::abort();
  }
  return 0;
}
