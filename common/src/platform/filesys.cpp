/*
 * Platform-shared parts of File and join: a move hands the handle, folder descriptor and name
 * over, leaving -1 in the source so its destructor closes nothing.
 */
#include "platform/filesys.h"

#include <utility>

namespace filesys {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Releases what this File already held, so reassigning over an open file does not leak it.
    close();
    handle_ = std::exchange(other.handle_, -1);
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { close(); }

std::string join(std::string_view folder, std::string_view name) {
  return to_text(to_path(folder) / to_path(name));
}

}  // namespace filesys
