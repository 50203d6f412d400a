#include "service/machine_folder.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/filesys.h"
#include "service/service_status.h"
#include "text/textfmt.h"

namespace service {
namespace {

// Names that are already taken are tried with a number; a hundred is far more than ever piles up.
constexpr int ASIDE_NAME_TRIES = 100;

std::string failed(const std::string& path, const IoError& error) {
  return textfmt::format("Couldn't protect {} from other users: {}", path, error.text);
}

// Windows names ignore letter case.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string refusal(const std::string& path, EntryKind kind) {
  switch (kind) {
    case EntryKind::Link:
      return textfmt::format("{} is a link to another place", path);
    case EntryKind::File:
      return textfmt::format("{} is not a folder", path);
    default:
      return textfmt::format("{} belongs to another user", path);
  }
}

std::expected<std::string, std::string> free_aside_name(FolderSystem& folders, const std::string& path) {
  for (int n = 1; n <= ASIDE_NAME_TRIES; ++n) {
    std::string aside = n == 1 ? path + ".untrusted" : textfmt::format("{}.untrusted-{}", path, n);
    auto entry = folders.inspect(aside);
    if (!entry) return std::unexpected(failed(aside, entry.error()));
    if (entry->kind == EntryKind::Missing) return aside;
  }
  return std::unexpected(textfmt::format("Couldn't find a free name to set {} aside", path));
}

// The folder's entries, each of which is made safe or removed; depth 0 is the machine folder.
std::expected<void, std::string> secure_entries(FolderSystem& folders, const std::string& folder, int depth,
                                                bool tickets) {
  auto names = folders.list(folder);
  if (!names) return std::unexpected(failed(folder, names.error()));
  for (const std::string& name : *names) {
    const std::string path = filesys::join(folder, name);
    auto entry = folders.inspect(path);
    if (!entry) return std::unexpected(failed(path, entry.error()));
    Result<void> done;
    switch (entry->kind) {
      case EntryKind::Missing:  // gone since the listing
        continue;
      case EntryKind::Link:
        done = folders.remove(path);
        break;
      case EntryKind::Folder:
        // Taken over first, so that nobody else can add to it while it is looked through.
        if (auto taken = folders.take_over(path, EntryKind::Folder); !taken)
          return std::unexpected(failed(path, taken.error()));
        if (auto inner = secure_entries(folders, path, depth + 1, depth == 0 && same_name(name, "ipc"));
            !inner)
          return inner;
        continue;
      case EntryKind::File:
        if (depth == 0 && same_name(name, "host.json") && !entry->trusted) {
          // Kept for whoever wants to see it, but never used.
          done = folders.rename(path, filesys::join(folder, "host.untrusted.json"));
          if (!done) done = folders.remove(path);
        } else if (tickets) {
          // The worker's own tickets keep their rights, which name their user.
          if (entry->trusted) continue;
          done = folders.remove(path);
        } else {
          done = folders.take_over(path, EntryKind::File);
        }
        break;
    }
    if (!done) return std::unexpected(failed(path, done.error()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ready_folder(FolderSystem& folders, const std::string& path,
                                              Untrusted untrusted) {
  auto entry = folders.inspect(path);
  if (!entry) return std::unexpected(failed(path, entry.error()));
  if (entry->kind == EntryKind::Folder && entry->trusted) return {};
  if (entry->kind != EntryKind::Missing) {
    if (untrusted == Untrusted::Refuse) return std::unexpected(refusal(path, entry->kind));
    auto aside = free_aside_name(folders, path);
    if (!aside) return std::unexpected(aside.error());
    if (auto moved = folders.rename(path, *aside); !moved)
      return std::unexpected(failed(path, moved.error()));
  }
  if (auto made = folders.create_folder(path); !made) return std::unexpected(failed(path, made.error()));
  return {};
}

std::expected<void, std::string> claim_machine_folder() {
  return ready_folder(*system_folders(true), machine_data_dir(), Untrusted::MoveAside);
}

std::expected<void, std::string> secure_machine_folder(FolderSystem& folders, const std::string& folder) {
  auto entry = folders.inspect(folder);
  if (!entry) return std::unexpected(failed(folder, entry.error()));
  if (entry->kind == EntryKind::Link || entry->kind == EntryKind::File) {
    if (auto removed = folders.remove(folder); !removed)
      return std::unexpected(failed(folder, removed.error()));
  }
  if (entry->kind != EntryKind::Folder) {
    if (auto made = folders.create_folder(folder); !made)
      return std::unexpected(failed(folder, made.error()));
  }
  // Also a new folder: its owner is then the administrators, whoever ran the installer.
  if (auto taken = folders.take_over(folder, EntryKind::Folder); !taken)
    return std::unexpected(failed(folder, taken.error()));
  return secure_entries(folders, folder, 0, false);
}

}  // namespace service
