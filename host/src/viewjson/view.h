#pragma once
// What the window shows: one complete, self-contained snapshot of the host, replaced as a whole.
// Plain values: a HostView shares nothing with the host state it was built from.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "audio/wanted.h"
#include "wire/message.h"   // GuideStep
#include "text/textutil.h"  // ChatLine

struct ViewerView {
  std::uint32_t id = 0;
  std::string name;
  std::string addr;
  std::uint64_t since_secs = 0;
  bool controlling = false;
  std::optional<std::string> ai;
  std::vector<std::string> ai_uses;
  bool recording = false;
  bool operator==(const ViewerView&) const = default;
};

// The rendezvous-server connection as the window shows it.
struct ServerStatus {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Online {
    bool operator==(const Online&) const = default;
  };
  struct Offline {
    std::string error;
    bool operator==(const Offline&) const = default;
  };
  std::variant<Connecting, Online, Offline> value;
  bool operator==(const ServerStatus&) const = default;
};

struct HostView {
  std::string device_id;
  std::string access_code;
  ServerStatus server;
  std::vector<ViewerView> viewers;
  std::optional<std::string> last_error;
  std::optional<std::string> last_activity;
  std::vector<ChatLine> chat;
  std::uint64_t chat_unread = 0;
  bool password_set = false;
  std::optional<std::uint64_t> password_locked_secs;
  bool allow_ai = false;
  std::optional<GuideStep> guide;
  std::pair<std::vector<std::string>, std::vector<std::string>> audio_devices;  // microphones, speakers
  AudioWanted audio_wanted;
  std::optional<std::string> audio_error;
  bool service = false;
  // Chat lines ever added in the process (chat keeps only the newest); absent in a view from a
  // writer that did not count them.
  std::optional<std::uint64_t> chat_added;
  bool operator==(const HostView&) const = default;
};
