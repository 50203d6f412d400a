#pragma once
// Folder listings for a viewer: folders first, a way up to the parent, and the root list of the
// user's home folder and the drives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "logging/flood.h"
#include "wire/message.h"
#include "wire/wire.h"
#include "platform/filesys.h"
#include "secure/secure.h"

namespace files {

// The most bytes a listing's own encoding may take: a frame's limit less the message's variant
// number and the encryption tag. A larger frame would end the session at the viewer.
inline constexpr std::size_t MAX_LISTING_LEN = wire::MAX_FRAME_LEN - sizeof(std::uint32_t) - secure::TAG_LEN;

inline constexpr std::string_view TOO_MANY_ENTRIES = "This folder has too many entries to list ({}).";
inline constexpr std::string_view PATH_TOO_LONG = "This folder's path is too long to list.";

// A listing of MAX_LISTING_LEN bytes fills a frame with what its message adds (the variant number, as
// the codec writes it) and the tag; fit_frame's last answer, PATH_TOO_LONG alone, fits whatever the
// path.
static_assert(MAX_LISTING_LEN + (wire::codec::min_size<Message>() - wire::codec::min_size<Message::Value>()) +
                  (wire::codec::min_size<std::variant<Message::DirListing>>() -
                   wire::codec::min_size<Message::DirListing>()) +
                  secure::TAG_LEN ==
              wire::MAX_FRAME_LEN);
static_assert(wire::codec::min_size<Message::DirListing>() + wire::codec::min_size<std::string>() +
                  PATH_TOO_LONG.size() <=
              MAX_LISTING_LEN);

// The listing of path; the empty path gives the root list. Never fails: a folder that cannot be
// read gives no entries and the system's text in error, as does one whose listing would take more
// than max bytes (fit_frame). Its log line goes through lines, the host's gate of what a peer can
// repeat at will (none: written as it is).
Message::DirListing list_dir(const std::string& path, std::size_t max = MAX_LISTING_LEN,
                             applog::FloodGate* lines = nullptr);

// listing when its encoding takes at most max bytes; otherwise the same folder without entries and
// an error that gives their count, then without parent, then without path (PATH_TOO_LONG), until
// it fits.
Message::DirListing fit_frame(Message::DirListing listing, std::size_t max = MAX_LISTING_LEN);
// result when its encoding takes at most max bytes; otherwise its text cut, and marked with "…",
// until it fits (a failure's text may echo a path as long as a frame).
Message::FileResult fit_frame(Message::FileResult result, std::size_t max = MAX_LISTING_LEN);

// A folder's entries as they are read: kept while their encoding fits in room bytes, only counted
// from the first that does not, so a huge folder costs no more memory than what a frame holds.
class FittingEntries {
 public:
  explicit FittingEntries(std::size_t room) : room_(room) {}
  void add(const filesys::FolderEntry& entry);
  // All entries read so far, kept or not.
  std::uint64_t count() const { return count_; }
  bool all_kept() const { return kept_.size() == count_; }
  std::size_t kept() const { return kept_.size(); }
  // The kept entries in entry_order.
  std::vector<DirEntry> take_sorted();

 private:
  // Each name lower-cased once, not at every comparison of the sort.
  struct Keyed {
    std::string key;
    DirEntry entry;
  };
  std::size_t room_;
  std::vector<Keyed> kept_;
  std::uint64_t count_ = 0;
};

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
