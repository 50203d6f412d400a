#include "testenv.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/crypto_init.h"
#include "platform/env.h"

namespace testenv {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& parent) {
  crypto_init::ensure();
  char name[32];
  std::snprintf(name, sizeof name, "quorvane-test-%08x%08x", randombytes_random(), randombytes_random());
  path_ = parent / name;
  if (!std::filesystem::create_directory(path_)) throw std::runtime_error("temporary folder already exists");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedVar::ScopedVar(std::string name, std::string_view value)
    : name_(std::move(name)), earlier_(env::get(name_)) {
  env::set(name_, value);
}

ScopedVar::~ScopedVar() {
  if (earlier_) {
    env::set(name_, *earlier_);
  } else {
    unset_var(name_);
  }
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write a test file");
}

const std::regex& new_settings_layout() {
  static const std::regex layout(
      "\\{\n"
      "  \"device_id\": \"([1-9][0-9]{8})\",\n"
      "  \"device_secret\": \"([0-9a-f]{64})\",\n"
      "  \"mic_on\": false,\n"
      "  \"speaker_on\": true,\n"
      "  \"audio_input\": null,\n"
      "  \"audio_output\": null,\n"
      "  \"start_minimized\": true,\n"
      "  \"allow_ai\": true\n"
      "\\}");
  return layout;
}

}  // namespace testenv
