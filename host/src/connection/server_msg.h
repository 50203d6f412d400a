#pragma once
// What the host and the rendezvous server say to each other, in the same frames and encoding as
// host-viewer messages. Variants sit in wire index order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/stream.h"
#include "wire/wire_codec.h"

namespace connection {

struct DeviceAuth {
  std::string device_id;
  std::string device_secret;
  std::string fingerprint;
  WIRE_FIELDS(DeviceAuth, device_id, device_secret, fingerprint)
};

struct ServerMsg {
  // No default member initializers in the variants: see Message.
  struct RegisterHost {
    std::uint32_t version;
    std::string device_id;
    std::string device_secret;
    WIRE_FIELDS(RegisterHost, version, device_id, device_secret)
  };
  struct Registered {
    WIRE_FIELDS(Registered)
  };
  struct RegisterFailed {
    std::string reason;
    WIRE_FIELDS(RegisterFailed, reason)
  };
  struct Ping {
    WIRE_FIELDS(Ping)
  };
  struct Pong {
    WIRE_FIELDS(Pong)
  };
  struct IncomingSession {
    std::string token;
    std::string viewer_addr;
    std::optional<std::uint32_t> extra;  // decoded and ignored by the host
    bool with_password;
    WIRE_FIELDS(IncomingSession, token, viewer_addr, extra, with_password)
  };
  struct DeclineSession {
    std::string token;
    std::string reason;
    WIRE_FIELDS(DeclineSession, token, reason)
  };
  struct JoinSession {
    std::string token;
    WIRE_FIELDS(JoinSession, token)
  };
  struct ConnectTo {
    std::uint32_t version;
    std::string device_id;
    DeviceAuth viewer;
    bool with_password;
    WIRE_FIELDS(ConnectTo, version, device_id, viewer, with_password)
  };
  // Indices used between the server and other parties: the host recognises the index, keeps no
  // payload and drops the frame.
  template <int Index>
  struct Foreign {
    WIRE_FIELDS(Foreign)
  };
  struct ConnectRefused {
    std::string reason;
    WIRE_FIELDS(ConnectRefused, reason)
  };

  using Value = std::variant<RegisterHost, Registered, RegisterFailed, Ping, Pong, IncomingSession,
                             DeclineSession, JoinSession, ConnectTo, Foreign<9>, ConnectRefused, Foreign<11>,
                             Foreign<12>, Foreign<13>, Foreign<14>>;
  Value value;
  WIRE_FIELDS(ServerMsg, value)
};

static_assert(std::variant_size_v<ServerMsg::Value> == 15);

// The body in one buffer of exactly its size.
Result<std::vector<std::uint8_t>> encode_server_msg(const ServerMsg& msg);
// One ServerMsg from a frame body; bytes after the complete message are ignored.
Result<ServerMsg> decode_server_msg(std::span<const std::uint8_t> body);
// One frame: the length prefix and the body as two complete writes. Callers sharing the stream
// between threads hold its writer lock around the call.
Result<void> send_server_msg(Stream& s, const ServerMsg& msg);
// One frame, with the frame size limit of wire::read_frame; decoding failures are InvalidData.
Result<ServerMsg> read_server_msg(Stream& s);

}  // namespace connection
