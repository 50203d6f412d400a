#pragma once
// The voice controls: the always visible row of the bottom panel (microphone, speaker, chat) and
// the device choosers of the Settings tab. Both send the whole wanted audio settings, changed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "ui/app.h"

namespace ui {

// The three cells; flips the copy's switches, chat_open and tab.
void draw_controls_row(HostApp& app, AudioWanted& wanted);
// The content of the VOICE card.
void draw_voice_section(const HostBackend& backend,
                        const std::pair<std::vector<std::string>, std::vector<std::string>>& devices,
                        const AudioWanted& shown);
// A drop-down of "Default device" and the names; true when the user changed chosen.
bool device_combo(const char* id, std::optional<std::string>& chosen, const std::vector<std::string>& names);

}  // namespace ui
