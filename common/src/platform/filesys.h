#pragma once
// The file-system calls of folder listings and file transfers, by UTF-8 path: what the standard
// library cannot do the same way on both platforms (links and junctions, sizes from the folder
// entries, exclusive creation that never follows a link, deletion through the open file, the
// system's own error texts).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace filesys {

struct Metadata {
  bool is_dir = false;
  bool is_link = false;  // a symbolic link or a junction
  std::uint64_t size = 0;
};

// One entry of a folder as the folder itself records it (nothing read per entry on Windows).
struct FolderEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_link = false;
  std::uint64_t size = 0;
};

// The metadata of what path names, following links. The error text is the system's own.
Result<Metadata> metadata(const std::string& path);
// True when something, a broken link included, has this name.
bool name_taken(const std::string& path);
// Hands each entry of a folder to take as it is read, without "." and ".."; entries that cannot be
// read are skipped. Nothing is kept here, so a huge folder costs what take keeps of it.
Result<void> read_dir(const std::string& path, const std::function<void(FolderEntry)>& take);

// A path as the platform's path type, and back: UTF-8 inside; on Windows invalid UTF-16 becomes
// U+FFFD.
std::filesystem::path to_path(std::string_view text);
std::string to_text(const std::filesystem::path& path);
// name appended to folder with the platform's separator (none added after one that is there).
std::string join(std::string_view folder, std::string_view name);

// One open file, closed when its owner dies.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // A new file for writing; fails when anything, a link included, already has the name, so a file
  // is never created or written through a link.
  static Result<File> create_new(const std::string& path);
  // Never waits for another side to open it (a pipe's writer): what is opened may not be a file.
  static Result<File> open_read(const std::string& path);

  // An ordinary file on a disk: not a folder, a device, a pipe or a socket, whose reads may never
  // return.
  bool is_regular() const;

  Result<void> write_all(std::span<const std::uint8_t> bytes);
  // 0 at the end of the file.
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
  void close();
  // Deletes the file create_new made, then closes it. What goes is that file itself, found through
  // the open file and not by its path: a folder on the path moved away or replaced by a link since
  // the file was made never leads the deletion to another file.
  Result<void> remove();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a HANDLE on Windows, a descriptor elsewhere
  // Natively a descriptor cannot delete its file: the descriptor of the folder it was made in and
  // its name there can, wherever that folder has moved. Unused on Windows.
  std::intptr_t folder_ = -1;
  std::string name_;
};

}  // namespace filesys
