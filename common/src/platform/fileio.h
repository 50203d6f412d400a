#pragma once
// Whole-file reads and writes by UTF-8 path. A write never leaves a half-written file behind: the
// bytes go to a temporary file in the same folder, which then replaces the target.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fileio {

// Who may have written a file that read_file reads.
enum class Writers {
  Anyone,
  // Only SYSTEM, the administrators and this process's own account (file_trust::judge), checked on
  // the handle that is read; another file is an error of kind PermissionDenied.
  Protected,
};

// The file's bytes; none when the file (or a folder on its path) does not exist. A file larger
// than max_bytes, or anything but a regular file, is an error.
Result<std::optional<std::string>> read_file(const std::string& path, std::size_t max_bytes,
                                             Writers writers = Writers::Anyone);

// Writes the complete file: a new temporary file of an unguessable name beside it (never one that is
// there already), flushed, then put in path's place. A file that was at path passes on its access
// rights: its DACL on Windows, its owner and mode natively.
Result<void> write_file(const std::string& path, std::string_view bytes);

// Moves from to to, replacing an existing to. Both are in the same folder.
Result<void> replace_file(const std::string& from, const std::string& to);

// Creates the folder with all missing parents; an existing folder is fine. The error carries the
// system's text alone, for the caller to say which folder.
Result<void> create_dirs(const std::string& path);

// Deletes the file; a file that is not there is fine.
Result<void> remove_file(const std::string& path);

}  // namespace fileio
