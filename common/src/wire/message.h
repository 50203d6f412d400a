/*
 * Declares the records carried in each message. Every nested struct names its fields once with
 * WIRE_FIELDS, which fixes their wire order and gives field-wise equality. Message wraps the
 * records in one variant, which the codec writes as a u32 index followed by the chosen record's
 * fields. Reordering the fields of a record therefore changes the protocol just as moving a
 * variant does. Enums go out as a u32 index checked against wire_variant_count, optionals as a tag
 * byte, and strings and vectors behind a u64 count.
 */
#pragma once
// Everything host and viewer say to each other once the secure channel stands: one Message per
// encrypted frame. The variants sit in wire index order; moving one changes the protocol.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/wire_codec.h"

enum class Button : std::uint32_t { Left, Right, Middle };
// The decoder rejects any index of 3 or more as an invalid value, so adding a button also means
// raising this count.
constexpr std::uint32_t wire_variant_count(Button) { return 3; }

struct MonitorInfo {
  // index is one byte, like Monitors::current and SelectMonitor::index.
  std::uint8_t index = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  WIRE_FIELDS(MonitorInfo, index, name, width, height, primary)
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  WIRE_FIELDS(DirEntry, name, path, is_dir, size)
};

struct GuideStep {
  std::uint8_t index = 0;
  std::uint8_t total = 0;
  std::string instruction;
  std::string type_text;
  // left, top, right, bottom in thousandths of the shared monitor's size
  std::optional<std::array<std::uint16_t, 4>> area;
  WIRE_FIELDS(GuideStep, index, total, instruction, type_text, area)
};

struct Message {
  // The variants carry no default member initializers: those of a nested struct are unknown while
  // the enclosing struct is being defined, which would make the variant below not default
  // constructible. Value-initialise them (`Message::Video{}`) to get zeros.
  struct Hello {
    // Example: Hello{1, "ab"} encodes as index 0 (4 bytes), version (4), a u64 length 2 (8) and
    // the two bytes, 18 bytes in all.
    std::uint32_t version;
    std::string name;
    WIRE_FIELDS(Hello, version, name)
  };
  struct HelloReply {
    bool ok;
    std::string reason;
    WIRE_FIELDS(HelloReply, ok, reason)
  };
  struct Video {
    std::uint32_t width;
    std::uint32_t height;
    bool keyframe;
    // The bytes go out as a u64 count followed by the raw bytes; the decoder refuses a count
    // larger than what is left of the body.
    std::vector<std::uint8_t> data;
    WIRE_FIELDS(Video, width, height, keyframe, data)
  };
  struct KeyframeRequest {
    // A record with no fields encodes to nothing, so this message is only its 4-byte variant
    // index.
    WIRE_FIELDS(KeyframeRequest)
  };
  struct Disconnect {
    std::string reason;
    WIRE_FIELDS(Disconnect, reason)
  };
  struct MouseMove {
    // Floats travel as their 32-bit pattern, little-endian, and are bit-cast back, so the exact
    // bits survive the trip.
    float x;
    float y;
    WIRE_FIELDS(MouseMove, x, y)
  };
  struct MouseButton {
    Button button;
    bool down;
    WIRE_FIELDS(MouseButton, button, down)
  };
  struct Scroll {
    // Written as its u32 bit pattern and cast back on decode, so negative deltas survive.
    std::int32_t delta;
    WIRE_FIELDS(Scroll, delta)
  };
  struct Key {
    std::string key;
    bool pressed;
    WIRE_FIELDS(Key, key, pressed)
  };
  struct Clipboard {
    // Every string is checked as UTF-8 on decode; one invalid string fails the whole message.
    std::string text;
    WIRE_FIELDS(Clipboard, text)
  };
  struct ListDir {
    std::string path;
    WIRE_FIELDS(ListDir, path)
  };
  struct DirListing {
    std::string path;
    std::optional<std::string> parent;
    // Each DirEntry takes at least 25 bytes (8 + 8 + 1 + 8). However large a count the peer
    // announces, the decoder reserves no more entries than the rest of the body could hold at that
    // size.
    std::vector<DirEntry> entries;
    std::optional<std::string> error;
    WIRE_FIELDS(DirListing, path, parent, entries, error)
  };
  struct FileStart {
    // id is a u32, as in FileChunk, FileEnd, FileResult and FileRequest.
    std::uint32_t id;
    std::string name;
    std::uint64_t size;
    std::optional<std::string> dest_dir;
    WIRE_FIELDS(FileStart, id, name, size, dest_dir)
  };
  struct FileChunk {
    std::uint32_t id;
    std::vector<std::uint8_t> data;
    WIRE_FIELDS(FileChunk, id, data)
  };
  struct FileEnd {
    std::uint32_t id;
    WIRE_FIELDS(FileEnd, id)
  };
  struct FileResult {
    std::uint32_t id;
    bool ok;
    std::string text;
    WIRE_FIELDS(FileResult, id, ok, text)
  };
  struct FileRequest {
    std::uint32_t id;
    std::string path;
    WIRE_FIELDS(FileRequest, id, path)
  };
  struct RemoteNotice {
    std::optional<std::string> text;
    WIRE_FIELDS(RemoteNotice, text)
  };
  struct ControlState {
    bool you_control;
    // An absent controller costs one tag byte; any tag other than 0 or 1 fails decoding.
    std::optional<std::string> controller;
    std::uint32_t viewers;
    WIRE_FIELDS(ControlState, you_control, controller, viewers)
  };
  struct ControlRequest {
    WIRE_FIELDS(ControlRequest)
  };
  struct ControlRelease {
    WIRE_FIELDS(ControlRelease)
  };
  struct ControlRequested {
    std::uint32_t viewer;
    std::string name;
    WIRE_FIELDS(ControlRequested, viewer, name)
  };
  struct ControlAnswer {
    std::uint32_t viewer;
    bool grant;
    WIRE_FIELDS(ControlAnswer, viewer, grant)
  };
  struct ControlDeclined {
    std::string by;
    WIRE_FIELDS(ControlDeclined, by)
  };
  struct ControlWithdraw {
    WIRE_FIELDS(ControlWithdraw)
  };
  struct ControlWithdrawn {
    std::uint32_t viewer;
    WIRE_FIELDS(ControlWithdrawn, viewer)
  };
  struct Audio {
    std::uint32_t source;  // 0: the host's microphone; otherwise the id of the viewer who spoke
    std::vector<std::uint8_t> data;
    WIRE_FIELDS(Audio, source, data)
  };
  struct Chat {
    std::string from;
    std::string text;
    WIRE_FIELDS(Chat, from, text)
  };
  struct AiStatus {
    bool active;
    std::string provider;
    // Each use is its own string behind a u64 length, after the list's own u64 count.
    std::vector<std::string> uses;
    WIRE_FIELDS(AiStatus, active, provider, uses)
  };
  struct AiAnswer {
    bool allowed;
    std::string reason;
    WIRE_FIELDS(AiAnswer, allowed, reason)
  };
  struct Guide {
    std::optional<GuideStep> step;  // absent hides the guide
    WIRE_FIELDS(Guide, step)
  };
  struct GuideHidden {
    WIRE_FIELDS(GuideHidden)
  };
  struct Monitors {
    std::vector<MonitorInfo> list;
    std::uint8_t current;
    WIRE_FIELDS(Monitors, list, current)
  };
  struct SelectMonitor {
    std::uint8_t index;
    WIRE_FIELDS(SelectMonitor, index)
  };
  struct HostInfo {
    bool service;
    std::string os;
    WIRE_FIELDS(HostInfo, service, os)
  };
  struct CtrlAltDel {
    WIRE_FIELDS(CtrlAltDel)
  };
  struct SetPrivacy {
    bool black;
    bool block_input;
    WIRE_FIELDS(SetPrivacy, black, block_input)
  };
  struct PrivacyState {
    bool black;
    bool block_input;
    std::optional<std::string> error;
    WIRE_FIELDS(PrivacyState, black, block_input, error)
  };
  struct Recording {
    bool on;
    WIRE_FIELDS(Recording, on)
  };

  using Value =
      std::variant<Hello, HelloReply, Video, KeyframeRequest, Disconnect, MouseMove, MouseButton, Scroll, Key,
                   Clipboard, ListDir, DirListing, FileStart, FileChunk, FileEnd, FileResult, FileRequest,
                   RemoteNotice, ControlState, ControlRequest, ControlRelease, ControlRequested,
                   ControlAnswer, ControlDeclined, ControlWithdraw, ControlWithdrawn, Audio, Chat, AiStatus,
                   AiAnswer, Guide, GuideHidden, Monitors, SelectMonitor, HostInfo, CtrlAltDel, SetPrivacy,
                   PrivacyState, Recording>;
  // value is the only field, so a Message encodes to exactly its variant: 4 index bytes, then the
  // record.
  Value value;
  WIRE_FIELDS(Message, value)
};

// Adding or removing a variant fails the build here until this count is changed. Appending new
// variants at the end keeps every existing index, with Recording staying at 38.
static_assert(std::variant_size_v<Message::Value> == 39);
