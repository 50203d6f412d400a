/*
 * Builds folder listings that fit in one frame. For the empty path, list_dir returns the root list
 * (home, then each readable drive root) directly. Otherwise it reads the folder into
 * FittingEntries, which keeps entries only while their encodings fit the room left after the
 * listing's own head, then counts the rest. The kept entries are sorted by the same goes_before
 * rule that entry_order uses. Every non-root answer then passes through fit_frame, which drops
 * entries, then the parent, then the path until the encoding fits max.
 */
#include "files/listing.h"

#include <algorithm>

#include "files/names.h"
#include "platform/paths.h"
#include "platform/textcase.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace files {

namespace {

// The one ordering rule, over names already lower-cased.
bool goes_before(bool a_dir, std::string_view a_key, bool b_dir, std::string_view b_key) {
  // When exactly one side is a folder, a goes first only if it is that folder; names are compared
  // only between two folders or two files.
  if (a_dir != b_dir) return a_dir;
  // Compared as unsigned bytes, a prefix before the longer name.
  return a_key < b_key;
}

// A folder entry always carries size 0, as to_dir_entry gives folders.
DirEntry folder_entry(std::string name, std::string path) {
  return DirEntry{std::move(name), std::move(path), true, 0};
}

}  // namespace

std::vector<DirEntry> root_entries(const std::optional<std::string>& home,
                                   const std::function<bool(const std::string&)>& readable) {
  std::vector<DirEntry> entries;
  // Home comes first whether or not the folder is there: the shell knows it as the profile.
  if (home) entries.push_back(folder_entry(textfmt::format("Home ({})", *home), *home));
  // Each root is tested as "A:\" through "Z:\"; an accepted one uses the same text as both its
  // name and its path.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = textfmt::format("{}:\\", letter);
    if (readable(root)) entries.push_back(folder_entry(root, root));
  }
  return entries;
}

DirEntry to_dir_entry(const filesys::FolderEntry& entry) {
  // A link is never listed as a folder, even when it points to one, and keeps its own size like a
  // file.
  bool is_dir = entry.is_dir && !entry.is_link;
  return DirEntry{entry.name, entry.path, is_dir, is_dir ? 0 : entry.size};
}

bool entry_order(const DirEntry& a, const DirEntry& b) {
  return goes_before(a.is_dir, textcase::lower(a.name), b.is_dir, textcase::lower(b.name));
}

std::optional<std::string> parent_of(std::string_view text) {
  auto path = filesys::to_path(text);
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // A root such as "C:\" or "/" has no relative part left, so it has no parent.
  if (!path.has_relative_path()) return std::nullopt;
  auto parent = path.parent_path();
  // A bare name such as "docs" has an empty parent_path.
  if (parent.empty()) return std::nullopt;
  return filesys::to_text(parent);
}

Message::DirListing fit_frame(Message::DirListing listing, std::size_t max) {
  // fits re-encodes the listing as it stands, so each check measures what is left after the cuts
  // made before it.
  auto fits = [&] { return wire::codec::size_of(listing) <= max; };
  if (fits()) return listing;
  if (!listing.entries.empty()) {
    // With 50000 entries the error reads "This folder has too many entries to list (50000)."
    listing.error = textfmt::format(TOO_MANY_ENTRIES, listing.entries.size());
    listing.entries = {};
    if (fits()) return listing;
  }
  // A path near a frame's length: with its parent, it alone would be more than a frame.
  listing.parent.reset();
  if (fits()) return listing;
  // The last resort is the fixed message alone, which listing.h's static_assert proves fits
  // MAX_LISTING_LEN.
  return Message::DirListing{"", std::nullopt, {}, std::string(PATH_TOO_LONG)};
}

Message::FileResult fit_frame(Message::FileResult result, std::size_t max) {
  const std::size_t size = wire::codec::size_of(result);
  if (size <= max) return result;
  static constexpr std::string_view MORE = "\u2026";
  // With an encoding of 70 bytes, max 60 and the 3-byte "…", 13 bytes go from the text; a shorter
  // text is emptied.
  const std::size_t over = size - max + MORE.size();
  std::size_t keep = over < result.text.size() ? result.text.size() - over : 0;
  // Never half a character.
  while (keep > 0 && (static_cast<unsigned char>(result.text[keep]) & 0xC0) == 0x80) --keep;
  result.text.resize(keep);
  result.text += MORE;
  return result;
}

void FittingEntries::add(const filesys::FolderEntry& entry) {
  // This is read before count_ grows: afterwards kept_.size() would trail count_ by this entry and
  // all_kept would already be false.
  const bool keeping = all_kept();
  ++count_;
  if (!keeping) return;
  DirEntry dir_entry = to_dir_entry(entry);
  const std::size_t size = wire::codec::size_of(dir_entry);
  // From here on all_kept stays false, because kept_ is empty and count_ is above 0, so later
  // entries are only counted.
  if (size > room_) {
    // The answer can only be the count now: what was kept goes at once.
    kept_ = {};
    room_ = 0;
    return;
  }
  room_ -= size;
  kept_.push_back(Keyed{textcase::lower(dir_entry.name), std::move(dir_entry)});
}

std::vector<DirEntry> FittingEntries::take_sorted() {
  // A stable sort keeps the read order between entries of the same kind with equal lower-cased
  // names.
  std::stable_sort(kept_.begin(), kept_.end(), [](const Keyed& a, const Keyed& b) {
    return goes_before(a.entry.is_dir, a.key, b.entry.is_dir, b.key);
  });
  std::vector<DirEntry> entries;
  entries.reserve(kept_.size());
  for (auto& item : kept_) entries.push_back(std::move(item.entry));
  // kept_ is emptied, so a second call returns nothing.
  kept_ = {};
  return entries;
}

Message::DirListing list_dir(const std::string& path, std::size_t max, applog::FloodGate* lines) {
  applog::log_through(lines, applog::DEBUG, "listing folder '{}'", textutil::log_safe(path));
  // The root list is not passed through fit_frame.
  if (path.empty()) {
    auto readable = [](const std::string& root) { return filesys::metadata(root).has_value(); };
    return Message::DirListing{"", std::nullopt, root_entries(paths::home_dir(), readable), std::nullopt};
  }
  Message::DirListing listing{path, parent_of(path), {}, std::nullopt};
  // A path holding a NUL is answered before anything is read.
  if (holds_nul(path)) {
    listing.error = std::string(NUL_IN_PATH);
    return fit_frame(std::move(listing), max);
  }
  // head is the listing's encoding with its path and parent but no entries; the entries get what
  // is left, or 0 when head alone reaches max.
  const std::size_t head = wire::codec::size_of(listing);
  FittingEntries entries(head < max ? max - head : 0);
  auto read = filesys::read_dir(path, [&](filesys::FolderEntry entry) { entries.add(entry); });
  if (!read) {
    listing.error = read.error().text;
  } else if (!entries.all_kept()) {
    listing.error = textfmt::format(TOO_MANY_ENTRIES, entries.count());
  } else {
    listing.entries = entries.take_sorted();
  }
  // fit_frame is still needed: an error text or a long path can push the encoding past max.
  return fit_frame(std::move(listing), max);
}

}  // namespace files
