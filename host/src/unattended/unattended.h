#pragma once
// The unattended-access password, a setting that outlives the process: only its hash is kept.
// (Start with Windows, the other such setting of this module, is in autostart.h.)
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"

namespace unattended {

inline constexpr std::size_t MIN_PASSWORD_CHARS = 8;

// Nothing, or "The password must have at least 8 characters." Leading and trailing white space do
// not count; characters are counted, not bytes.
std::expected<void, std::string> validate_password(std::string_view text);
// Why a password was not set: the text for the log line, and what the person who typed it is told
// (the rule's message, or the error notice when the file could not be written).
struct NotSet {
  std::string reason;
  std::string told;
};
// Checks, stores the hash in "host.json", then in the state. The password itself is never logged.
// When the file cannot be written the old password stays and the window shows an error notice.
std::expected<void, NotSet> store_password(session::HostState& state, std::string_view text);
// store_password with the log line's text alone as the error.
std::expected<void, std::string> set_password(session::HostState& state, std::string_view text);
// Removed from the state even when "host.json" cannot be written; the window then shows an error
// notice, since the file brings the password back at the next start, and that notice is the error.
std::expected<void, std::string> remove_password(session::HostState& state);
// Replaces password_key in "host.json".
std::expected<void, std::string> save_password_key(const std::optional<std::string>& hash);

}  // namespace unattended
