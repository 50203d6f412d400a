/*
 * Checks, hashes and stores the unattended-access password in "host.json" and in the host state,
 * and tells whether the command line holds the autostart option. The hash is made from the state's
 * device_id and the trimmed text. When the file cannot be written, store_password keeps the old
 * hash in the state, remove_password clears it anyway, and both set the window's error notice.
 */
#include "unattended/unattended.h"

#include <span>
#include <utility>

#include "logging/applog.h"
#include "settings/config.h"
#include "secure/password.h"
#include "platform/env.h"
#include "state/operations.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "unattended/autostart.h"

namespace unattended {

namespace {

// The other settings stay as the file holds them.
Result<void> write_password_key(const std::optional<std::string>& hash) {
  return config::update("host.json", [&hash](Config& settings) { settings.password_key = hash; });
}

}  // namespace

std::expected<void, std::string> validate_password(std::string_view text) {
  // Trimmed first, so "  abc1234  " counts 7 characters and is refused.
  if (textutil::count_chars(textutil::trim(text)) < MIN_PASSWORD_CHARS)
    return std::unexpected(
        textfmt::format("The password must have at least {} characters.", MIN_PASSWORD_CHARS));
  return {};
}

std::expected<void, NotSet> store_password(session::HostState& state, std::string_view text) {
  // Both fields carry the rule's message: nothing was written, so no error notice is set.
  if (auto valid = validate_password(text); !valid)
    return std::unexpected(NotSet{valid.error(), valid.error()});
  // The trimmed text is hashed, so surrounding blanks typed by mistake do not change the password.
  std::string hash = password::hash(state.device_id, textutil::trim(text));
  if (auto saved = write_password_key(hash); !saved) {
    // The old password stays in force; the person who typed the new one must learn that it didn't.
    std::string notice =
        textfmt::format("Couldn't save the unattended-access password: {}.", saved.error().text);
    session::set_error(state, notice);
    return std::unexpected(
        NotSet{textfmt::format("Couldn't save: {}", saved.error().text), std::move(notice)});
  }
  *state.password_key.lock() = std::move(hash);
  applog::log_info("unattended access: password set");
  return {};
}

std::expected<void, std::string> set_password(session::HostState& state, std::string_view text) {
  if (auto stored = store_password(state, text); !stored)
    return std::unexpected(std::move(stored.error().reason));
  return {};
}

std::expected<void, std::string> remove_password(session::HostState& state) {
  // A default-constructed expected holds success, which is returned unless the write fails.
  std::expected<void, std::string> removed;
  if (auto saved = write_password_key(std::nullopt); !saved) {
    // Removed for this run only: the file would bring the password back at the next start.
    applog::log_warn(textfmt::format("couldn't remove the password from host.json: {}", saved.error().text));
    removed = std::unexpected(textfmt::format(
        "Couldn't remove the unattended-access password from the settings file: {}.", saved.error().text));
    session::set_error(state, removed.error());
  }
  // Cleared whether or not the write succeeded.
  state.password_key.lock()->reset();
  applog::log_info("unattended access: password removed");
  return removed;
}

// Unlike store_password, touches neither the state nor the error notice.
std::expected<void, std::string> save_password_key(const std::optional<std::string>& hash) {
  if (auto saved = write_password_key(hash); !saved)
    return std::unexpected(textfmt::format("Couldn't save: {}", saved.error().text));
  return {};
}

bool started_by_autostart() {
  const std::vector<std::string> args = env::command_line();
  // The first is the program's path, not an argument.
  for (const std::string& arg : std::span(args).subspan(args.empty() ? 0 : 1))
    if (arg == AUTOSTART_OPTION) return true;
  return false;
}

}  // namespace unattended
