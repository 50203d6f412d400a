#pragma once
// Folder listings for a viewer: folders first, a way up to the parent, and the root list of the
// user's home folder and the drives.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/message.h"
#include "platform/filesys.h"

namespace files {

// The listing of path; the empty path gives the root list. Never fails: a folder that cannot be
// read gives no entries and the system's text in error.
Message::DirListing list_dir(const std::string& path);

// The root list: "Home ({})" when home is known, then each drive root "A:\" to "Z:\" that
// readable accepts, in letter order.
std::vector<DirEntry> root_entries(const std::optional<std::string>& home,
                                   const std::function<bool(const std::string&)>& readable);

// A link to a folder counts as a file; a folder's size is 0.
DirEntry to_dir_entry(const filesys::FolderEntry& entry);

// Folders before files; then the lower-cased names byte by byte, a prefix first.
bool entry_order(const DirEntry& a, const DirEntry& b);

// The parent folder's text; none for a root ("C:\", "/") and for a bare name. A trailing separator
// adds no level.
std::optional<std::string> parent_of(std::string_view path);

}  // namespace files
