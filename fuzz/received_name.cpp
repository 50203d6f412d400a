// A received file's name from a viewer: whatever its bytes, the safe name made unique in the folder
// stays a plain name inside that folder, one that Windows also keeps as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "files/names.h"

namespace {

// A folder holding a few names that received files often collide with, so numbering is reached:
// this process's own, made new under a random name, and removed when the process ends normally.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-fuzz-received-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    for (const char* name : {"file", "a.txt", "_CON", "x"}) std::ofstream(std::filesystem::path(path_) / name) << "taken";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& folder() {
  static const Folder made;
  return made.path();
}

bool stays_plain(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  }
  return !files::is_device_name(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view received(reinterpret_cast<const char*>(data), size);
  const std::string& base = folder();
  auto found = files::unique_path(base, files::sanitize_name(received));
  // Nothing is ever made in the folder: the name itself is always free.
  if (!found) std::abort();
  const std::string& path = *found;
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') {
    std::abort();
  }
  if (!stays_plain(std::string_view(path).substr(base.size() + 1))) std::abort();
  auto normal = std::filesystem::path(path).lexically_normal();
  if (normal.parent_path() != std::filesystem::path(base).lexically_normal()) std::abort();
  return 0;
}
