#pragma once
// The Windows half of the audio device layer: how a device's mix format reads as a DeviceFormat.
#include <windows.h>

#include <mmreg.h>

#include <expected>
#include <string>

#include "audio/devices.h"

namespace audio {
// The subformat decides for an extensible format; the container size is the sample's size (24 valid
// bits in 32 are I32). 8-bit PCM is unsigned, wider PCM signed. Other tags are an error.
std::expected<DeviceFormat, std::string> format_of(const WAVEFORMATEX& wave);
}  // namespace audio
