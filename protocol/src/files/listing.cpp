#include "files/listing.h"

#include <algorithm>

#include "applog.h"
#include "json_scan.h"
#include "paths.h"
#include "textfmt.h"
#include "textutil.h"

namespace files {

namespace {

// The simple lower case of the letters of the scripts a name is most often written in (Latin,
// Greek, Cyrillic); other characters stay as they are.
char32_t lower_char(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::string lower(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    auto c = textutil::decode_utf8(name, at);
    char32_t low = c.code == textutil::INVALID_CHAR ? c.code : lower_char(c.code);
    if (low == c.code) {
      out.append(name.substr(at, c.length));
    } else {
      json::scan::append_utf8(out, low);
    }
    at += c.length;
  }
  return out;
}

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
  return goes_before(a.is_dir, lower(a.name), b.is_dir, lower(b.name));
}

std::optional<std::string> parent_of(std::string_view text) {
  auto path = filesys::to_path(text);
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return filesys::to_text(parent);
}

Message::DirListing list_dir(const std::string& path) {
  applog::log_debug(textfmt::format("listing folder '{}'", textutil::log_safe(path)));
  if (path.empty()) {
    auto readable = [](const std::string& root) { return filesys::metadata(root).has_value(); };
    return Message::DirListing{"", std::nullopt, root_entries(paths::home_dir(), readable), std::nullopt};
  }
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
  for (const auto& entry : *read) keyed.push_back(Keyed{lower(entry.name), to_dir_entry(entry)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return goes_before(a.entry.is_dir, a.key, b.entry.is_dir, b.key);
  });
  listing.entries.reserve(keyed.size());
  for (auto& item : keyed) listing.entries.push_back(std::move(item.entry));
  return listing;
}

}  // namespace files
