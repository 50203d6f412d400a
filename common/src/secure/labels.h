#pragma once
// Fixed labels that enter the key derivation and the password hash. Host and viewer must use the
// same bytes, so they are chosen once and live only here.
#include <string_view>

namespace labels {
inline constexpr std::string_view VIEWER_IDENTITY = "quorvane-viewer";                // 15 bytes
inline constexpr std::string_view HOST_IDENTITY_PREFIX = "quorvane-host-";            // 14 bytes
inline constexpr std::string_view KEY_INFO_VIEWER_TO_HOST = "quorvane viewer->host";  // 21 bytes
inline constexpr std::string_view KEY_INFO_HOST_TO_VIEWER = "quorvane host->viewer";  // 21 bytes
inline constexpr std::string_view SPAKE2_PASSWORD_INFO = "SPAKE2 pw";                 // 9 bytes
inline constexpr std::string_view PASSWORD_HASH_PREFIX = "quorvane-password-v1:";     // 21 bytes

static_assert(VIEWER_IDENTITY.size() == 15);
static_assert(HOST_IDENTITY_PREFIX.size() == 14);
static_assert(KEY_INFO_VIEWER_TO_HOST.size() == 21);
static_assert(KEY_INFO_HOST_TO_VIEWER.size() == 21);
static_assert(PASSWORD_HASH_PREFIX.size() == 21);
}  // namespace labels
