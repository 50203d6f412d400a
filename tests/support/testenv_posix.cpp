#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testenv.h"

namespace testenv {

void unset_var(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::string protection(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("could not read a test file's mode");
  char text[64];
  std::snprintf(text, sizeof text, "mode %04o owner %u:%u", static_cast<unsigned>(info.st_mode & 07777),
                static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_gid));
  return text;
}

void set_unusual_protection(const std::filesystem::path& path) {
  // 65534 is the system's "nobody", which owns no file a test makes.
  if (::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) != 0) {
    throw std::runtime_error("could not give a test file away");
  }
  if (::chmod(path.c_str(), 0640) != 0) throw std::runtime_error("could not change a test file's mode");
}

void block_replacing(const std::filesystem::path& path) {
  std::filesystem::create_directories(path / "inside");
}

void allow_replacing(const std::filesystem::path&) {}

bool under_wine() { return false; }

}  // namespace testenv
