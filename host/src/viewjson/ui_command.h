#pragma once
// Everything the window can ask of the host. A panel builds one when the user acts and hands it to
// the window's backend; the outcome shows in a later view, never as a result.
#include <cstdint>
#include <string>
#include <variant>

#include "audio/wanted.h"

namespace ui_command {

struct Kick {
  std::uint32_t id = 0;
  bool operator==(const Kick&) const = default;
};
struct KickAll {
  bool operator==(const KickAll&) const = default;
};
struct NewCode {
  bool operator==(const NewCode&) const = default;
};
struct Chat {
  std::string text;
  bool operator==(const Chat&) const = default;
};
struct ChatRead {
  bool operator==(const ChatRead&) const = default;
};
struct SetAllowAi {
  bool on = false;
  bool operator==(const SetAllowAi&) const = default;
};
struct AiOffSession {
  bool operator==(const AiOffSession&) const = default;
};
struct HideGuide {
  bool operator==(const HideGuide&) const = default;
};
struct SetPassword {
  std::string text;
  bool operator==(const SetPassword&) const = default;
};
struct RemovePassword {
  bool operator==(const RemovePassword&) const = default;
};
struct SetAudio {
  AudioWanted wanted;
  bool operator==(const SetAudio&) const = default;
};
struct DismissError {
  bool operator==(const DismissError&) const = default;
};

}  // namespace ui_command

// The twelve commands, in their declaration order (the JSON reader's list of names follows it).
struct UiCommand {
  using Kick = ui_command::Kick;
  using KickAll = ui_command::KickAll;
  using NewCode = ui_command::NewCode;
  using Chat = ui_command::Chat;
  using ChatRead = ui_command::ChatRead;
  using SetAllowAi = ui_command::SetAllowAi;
  using AiOffSession = ui_command::AiOffSession;
  using HideGuide = ui_command::HideGuide;
  using SetPassword = ui_command::SetPassword;
  using RemovePassword = ui_command::RemovePassword;
  using SetAudio = ui_command::SetAudio;
  using DismissError = ui_command::DismissError;

  std::variant<Kick, KickAll, NewCode, Chat, ChatRead, SetAllowAi, AiOffSession, HideGuide, SetPassword,
               RemovePassword, SetAudio, DismissError>
      value;
  bool operator==(const UiCommand&) const = default;
};
