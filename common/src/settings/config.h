#pragma once
// The host's persistent settings ("host.json" in the data folder) and the data folder itself.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct Config {
  std::string device_id;
  std::string device_secret;
  bool mic_on = false;
  bool speaker_on = true;
  std::optional<std::string> audio_input;
  std::optional<std::string> audio_output;
  std::optional<std::string> password_key;
  bool start_minimized = true;
  bool allow_ai = true;
  std::string server;  // never stored: every load sets the built-in address
};

namespace config {
// The data folder joined with name; an empty name gives the folder itself. Creates nothing.
std::string data_path(std::string_view name);
// Never fails: an unusable file gives the defaults, and a missing identity is made and written. An
// unusable file is first moved aside as "<name>.invalid.json" (host.invalid.json), with a warning.
// For a process running as SYSTEM (root natively), a file that another account could change
// (file_trust::judge) is unusable too.
// load, save and update take one process-wide lock: load writes too when it makes an identity, and
// two changes at once must both reach the file. Other processes are not held off.
Config load(std::string_view name);
Result<void> save(std::string_view name, const Config& config);
// Loads, lets change set what it changes, and saves, all under that lock: what the file held keeps
// every field that change leaves alone. change must not call load, save or update.
Result<void> update(std::string_view name, const std::function<void(Config&)>& change);

// The settings a file's text holds (server left empty), or why the text is unusable.
std::expected<Config, std::string> parse(std::string_view text);
// The file's text: pretty JSON in the order of the fields, without a final line break.
std::expected<std::string, std::string> to_text(const Config& config);
}  // namespace config

namespace applog {
// Opens the log file name in the data folder (start_log on config::data_path(name)). Here rather
// than in logging, which sits below the settings.
void init(std::string_view file_name);
}  // namespace applog
