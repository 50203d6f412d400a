#include "platform/filesys.h"

#include <utility>

namespace filesys {

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

std::string join(std::string_view folder, std::string_view name) {
  return to_text(to_path(folder) / to_path(name));
}

}  // namespace filesys
