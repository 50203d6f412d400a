#pragma once
// The wanted voice settings: what the window asks for and the audio engine applies.
#include <optional>
#include <string>

struct AudioWanted {
  bool mic = false;
  bool speaker = false;
  std::optional<std::string> input;   // none: the default microphone
  std::optional<std::string> output;  // none: the default speaker
  bool operator==(const AudioWanted&) const = default;
};
