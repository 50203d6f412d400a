#pragma once
// The program's version and the protocol version that host, viewer and server agree on.
#include <cstdint>
#include <string_view>

inline constexpr std::uint32_t PROTOCOL_VERSION = 17;
inline constexpr std::string_view PROGRAM_VERSION = "0.18.2";
