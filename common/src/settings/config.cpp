#include "settings/config.h"

#include <sodium.h>

#include <mutex>

#include "logging/applog.h"
#include "build_config.h"
#include "platform/crypto_init.h"
#include "settings/json.h"
#include "platform/paths.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "platform/fileio.h"
#include "text/textfmt.h"

namespace config {

namespace {
// Real settings are a few hundred bytes; anything this large is not ours.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return folder;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + std::string(name);
#ifdef _WIN32
  return folder + "\\" + std::string(name);
#else
  return folder + "/" + std::string(name);
#endif
}

std::string data_dir() {
  // Set means set: an empty value puts the files in the current directory.
  if (auto dir = env::get("QUORVANE_DATA_DIR")) return *dir;
  return join(paths::roaming_app_data().value_or("."), "Quorvane");
}

std::string wrong_type(const json::Member& member, std::string_view wanted) {
  return textfmt::format("`{}` must be {}, found {}", member.key, wanted,
                         json::type_name(member.value.type()));
}

// Each reader takes one member's value, or says why it cannot.
std::optional<std::string> read_text(const json::Member& member, std::string& out) {
  const std::string* text = member.value.as_string();
  if (!text) return wrong_type(member, "a string");
  out = *text;
  return std::nullopt;
}

std::optional<std::string> read_optional_text(const json::Member& member, std::optional<std::string>& out) {
  if (member.value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  const std::string* text = member.value.as_string();
  if (!text) return wrong_type(member, "a string or null");
  out = *text;
  return std::nullopt;
}

std::optional<std::string> read_bool(const json::Member& member, bool& out) {
  std::optional<bool> value = member.value.as_bool();
  if (!value) return wrong_type(member, "true or false");
  out = *value;
  return std::nullopt;
}

std::optional<std::string> read_member(const json::Member& member, Config& config) {
  const std::string& key = member.key;
  if (key == "device_id") return read_text(member, config.device_id);
  if (key == "device_secret") return read_text(member, config.device_secret);
  if (key == "mic_on") return read_bool(member, config.mic_on);
  if (key == "speaker_on") return read_bool(member, config.speaker_on);
  if (key == "audio_input") return read_optional_text(member, config.audio_input);
  if (key == "audio_output") return read_optional_text(member, config.audio_output);
  if (key == "password_key") return read_optional_text(member, config.password_key);
  if (key == "start_minimized") return read_bool(member, config.start_minimized);
  if (key == "allow_ai") return read_bool(member, config.allow_ai);
  return std::nullopt;  // keys we do not know are skipped
}

std::string new_device_id() {
  crypto_init::ensure();
  return std::to_string(100000000u + randombytes_uniform(900000000u));
}

std::string new_device_secret() {
  crypto_init::ensure();
  unsigned char bytes[32];
  char hex[sizeof bytes * 2 + 1];
  randombytes_buf(bytes, sizeof bytes);
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  std::string secret(hex, sizeof bytes * 2);
  sodium_memzero(bytes, sizeof bytes);
  sodium_memzero(hex, sizeof hex);
  return secret;
}

// "host.json" gives "host.invalid.json"; a name without an extension gets ".invalid" appended.
std::string invalid_name(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot == 0 ||
      dot == slash + 1) {
    return std::string(name) + ".invalid";
  }
  return textfmt::format("{}.invalid{}", name.substr(0, dot), name.substr(dot));
}

void wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

// Held by every load, save and update of this process. Readers take it too: a load writes when it
// makes an identity, and a replace is not atomic everywhere (wine's ReplaceFileW is not), where a load
// that found no file would make a new identity over the old one.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::string data_path(std::string_view name) { return join(data_dir(), name); }

std::expected<Config, std::string> parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().text());
  const json::Object* members = value->as_object();
  if (!members)
    return std::unexpected(textfmt::format("expected an object, found {}", json::type_name(value->type())));
  Config config;
  for (const json::Member& member : *members) {
    if (auto error = read_member(member, config)) return std::unexpected(std::move(*error));
  }
  return config;
}

std::expected<std::string, std::string> to_text(const Config& config) {
  auto optional = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
  };
  json::Object members;
  if (!config.device_id.empty()) members.push_back({"device_id", config.device_id});
  if (!config.device_secret.empty()) members.push_back({"device_secret", config.device_secret});
  members.push_back({"mic_on", config.mic_on});
  members.push_back({"speaker_on", config.speaker_on});
  members.push_back({"audio_input", optional(config.audio_input)});
  members.push_back({"audio_output", optional(config.audio_output)});
  if (config.password_key) members.push_back({"password_key", *config.password_key});
  members.push_back({"start_minimized", config.start_minimized});
  members.push_back({"allow_ai", config.allow_ai});
  return json::write_pretty(json::Value(std::move(members)));
}

namespace {
Result<void> save_locked(std::string_view name, const Config& config) {
  std::string folder = data_path("");
  if (!folder.empty()) {
    if (auto made = fileio::create_dirs(folder); !made) {
      return io_error(made.error().kind,
                      textfmt::format("could not create the folder {}: {}", folder, made.error().text));
    }
  }
  auto text = to_text(config);
  if (!text) return io_error(ErrorKind::Other, text.error());
  auto written = fileio::write_file(data_path(name), *text);
  wipe(*text);
  return written;
}

Config load_locked(std::string_view name) {
  std::string path = data_path(name);
  Config config;
  std::optional<std::string> unusable;  // why an existing file could not be used
  // SYSTEM (the service and its worker) must not run with settings that another account could have
  // written: someone's identity and password. Such a file is set aside as an unusable one.
  auto writers = file_trust::own_account() == file_trust::SYSTEM_SID ? fileio::Writers::Protected
                                                                    : fileio::Writers::Anyone;
  auto read = fileio::read_file(path, MAX_FILE_BYTES, writers);
  if (!read) {
    unusable = read.error().text;
  } else if (read->has_value()) {
    std::string& text = **read;
    auto parsed = parse(text);
    wipe(text);
    if (parsed) {
      config = std::move(*parsed);
    } else {
      unusable = std::move(parsed.error());
    }
  }
  config.server = std::string(build_config::SERVER_ADDRESS);
  if (config.device_id.size() == 9 && !config.device_secret.empty()) return config;

  // Both are replaced, even when only one was at fault.
  config.device_id = new_device_id();
  config.device_secret = new_device_secret();
  // An unusable file is moved aside first, so whatever it held (an identity, a password) survives.
  std::optional<std::string> kept_as;
  std::string keep_error;
  if (unusable) {
    std::string invalid_path = data_path(invalid_name(name));
    if (auto moved = fileio::replace_file(path, invalid_path)) {
      kept_as = invalid_path;
    } else {
      keep_error = textfmt::format("could not keep it as {} ({})", invalid_path, moved.error().text);
    }
  }
  auto saved = save_locked(name, config);
  if (unusable) {
    std::string line = textfmt::format("settings: {} was unusable ({}); ", path, *unusable);
    line += kept_as ? textfmt::format("kept it as {}", *kept_as) : keep_error;
    line += saved ? " and wrote new settings"
                  : textfmt::format(" and could not write new settings ({})", saved.error().text);
    applog::log_warn(line);
  }
  return config;
}
}  // namespace

Result<void> save(std::string_view name, const Config& config) {
  std::lock_guard hold(file_lock());
  return save_locked(name, config);
}

Config load(std::string_view name) {
  std::lock_guard hold(file_lock());
  return load_locked(name);
}

Result<void> update(std::string_view name, const std::function<void(Config&)>& change) {
  std::lock_guard hold(file_lock());
  Config config = load_locked(name);
  change(config);
  return save_locked(name, config);
}

}  // namespace config

namespace applog {
void init(std::string_view file_name) { start_log(config::data_path(file_name)); }
}  // namespace applog
