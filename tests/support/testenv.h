#pragma once
// Test helpers for code that works with files and environment variables: a fresh folder per test,
// and environment variables that are put back as they were.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace testenv {

// The path as UTF-8, and back (the product's paths are UTF-8 on every platform).
std::string utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(std::string_view text);

// A new empty folder under the system's temporary folder (or under parent), removed with its contents
// at the end. Its name is random and made new: anything already there, a link included, fails it.
class TempFolder {
 public:
  TempFolder();
  explicit TempFolder(const std::filesystem::path& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string utf8() const { return testenv::utf8(path_); }

 private:
  std::filesystem::path path_;
};

// Sets a variable for its lifetime; afterwards it holds its earlier value again, or is unset.
class ScopedVar {
 public:
  ScopedVar(std::string name, std::string_view value);
  ~ScopedVar();
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> earlier_;
};

// Removes the variable from this process's environment.
void unset_var(std::string_view name);

// A whole file's bytes; none when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Who may use a file, as text to compare: natively its mode and owner, on Windows its DACL (SDDL).
std::string protection(const std::filesystem::path& path);
// Gives the file a protection that no newly made file gets: natively mode 0640 and, when this process
// may give files away (root), another owner; on Windows a protected DACL of its own.
void set_unusual_protection(const std::filesystem::path& path);
// Puts at path what a save cannot replace: natively a folder that holds a file; on Windows a read-only
// file (wine's ReplaceFileW moves a folder in the way aside). Undo with allow_replacing.
void block_replacing(const std::filesystem::path& path);
void allow_replacing(const std::filesystem::path& path);
// True when this Windows program runs under wine rather than on Windows.
bool under_wine();

// Looks every few milliseconds until done holds, for what another thread or process does; false
// once limit has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The whole text of a newly made host.json: a nine-digit id (group 1), a secret of 64 lowercase hex
// digits (group 2), every other setting at its default.
const std::regex& new_settings_layout();

}  // namespace testenv
