#include "files/listing.h"

#include <algorithm>

#include "files/names.h"
#include "platform/paths.h"
#include "platform/textcase.h"
#include "text/textfmt.h"

namespace files {

namespace {

// The one ordering rule, over names already lower-cased.
bool goes_before(bool a_dir, std::string_view a_key, bool b_dir, std::string_view b_key) {
  if (a_dir != b_dir) return a_dir;
  // Compared as unsigned bytes, a prefix before the longer name.
  return a_key < b_key;
}

DirEntry folder_entry(std::string name, std::string path) {
  return DirEntry{std::move(name), std::move(path), true, 0};
}

}  // namespace

std::vector<DirEntry> root_entries(const std::optional<std::string>& home,
                                   const std::function<bool(const std::string&)>& readable) {
  std::vector<DirEntry> entries;
  // Home comes first whether or not the folder is there: the shell knows it as the profile.
  if (home) entries.push_back(folder_entry(textfmt::format("Home ({})", *home), *home));
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = textfmt::format("{}:\\", letter);
    if (readable(root)) entries.push_back(folder_entry(root, root));
  }
  return entries;
}

DirEntry to_dir_entry(const filesys::FolderEntry& entry) {
  bool is_dir = entry.is_dir && !entry.is_link;
  return DirEntry{entry.name, entry.path, is_dir, is_dir ? 0 : entry.size};
}

bool entry_order(const DirEntry& a, const DirEntry& b) {
  return goes_before(a.is_dir, textcase::lower(a.name), b.is_dir, textcase::lower(b.name));
}

std::optional<std::string> parent_of(std::string_view text) {
  auto path = filesys::to_path(text);
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return filesys::to_text(parent);
}

Message::DirListing fit_frame(Message::DirListing listing, std::size_t max) {
  if (wire::codec::size_of(listing) <= max) return listing;
  const std::size_t count = listing.entries.size();
  return Message::DirListing{std::move(listing.path),
                             std::move(listing.parent),
                             {},
                             textfmt::format("This folder has too many entries to list ({}).", count)};
}

Message::DirListing list_dir(const std::string& path, std::size_t max) {
  if (path.empty()) {
    auto readable = [](const std::string& root) { return filesys::metadata(root).has_value(); };
    return Message::DirListing{"", std::nullopt, root_entries(paths::home_dir(), readable), std::nullopt};
  }
  if (holds_nul(path)) return Message::DirListing{path, std::nullopt, {}, std::string(NUL_IN_NAME)};
  Message::DirListing listing{path, parent_of(path), {}, std::nullopt};
  auto read = filesys::read_dir(path);
  if (!read) {
    listing.error = read.error().text;
    return listing;
  }
  // Each name is lower-cased once, not at every comparison of the sort.
  struct Keyed {
    std::string key;
    DirEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(read->size());
  for (const auto& entry : *read) keyed.push_back(Keyed{textcase::lower(entry.name), to_dir_entry(entry)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return goes_before(a.entry.is_dir, a.key, b.entry.is_dir, b.key);
  });
  listing.entries.reserve(keyed.size());
  for (auto& item : keyed) listing.entries.push_back(std::move(item.entry));
  return fit_frame(std::move(listing), max);
}

}  // namespace files
