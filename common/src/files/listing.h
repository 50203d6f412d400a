#pragma once
// Folder listings for a viewer: folders first, a way up to the parent, and the root list of the
// user's home folder and the drives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/message.h"
#include "wire/wire.h"
#include "platform/filesys.h"
#include "secure/secure.h"

namespace files {

// The most bytes a listing's own encoding may take: a frame's limit less the message's variant
// number and the encryption tag. A larger frame would end the session at the viewer.
inline constexpr std::size_t MAX_LISTING_LEN = wire::MAX_FRAME_LEN - sizeof(std::uint32_t) - secure::TAG_LEN;

// The listing of path; the empty path gives the root list. Never fails: a folder that cannot be
// read gives no entries and the system's text in error, as does one whose listing would take more
// than max bytes (fit_frame).
Message::DirListing list_dir(const std::string& path, std::size_t max = MAX_LISTING_LEN);

// listing when its encoding takes at most max bytes; otherwise the same folder without entries and
// an error that gives their count.
Message::DirListing fit_frame(Message::DirListing listing, std::size_t max = MAX_LISTING_LEN);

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
