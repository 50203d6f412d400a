#include "service/machine_folder.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "logging/applog.h"
#include "platform/filesys.h"
#include "platform/system_text.h"
#include "service/env_folders.h"
#include "settings/config.h"
#include "text/textfmt.h"

namespace service {
namespace {

// An aside name carries 64 random bits, so that nobody can take the names beforehand; a clash is all
// but impossible, and a few tries outlast one.
constexpr int ASIDE_NAME_TRIES = 16;

std::string failed(const std::string& path, const IoError& error) {
  return textfmt::format("Couldn't protect {} from other users: {}", path, error.text);
}

// Windows names ignore letter case.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string refusal(const std::string& path, const Entry& entry) {
  switch (entry.kind) {
    case EntryKind::Link:
      return textfmt::format("{} is a link to another place", path);
    case EntryKind::File:
      return textfmt::format("{} is not a folder", path);
    default:
      return entry.others_may_change ? textfmt::format("{} lets other users change it", path)
                                     : textfmt::format("{} belongs to another user", path);
  }
}

// Why an entry in a folder's place is set aside, naming whom its owner or rights point to.
std::string set_aside_reason(const Entry& entry) {
  switch (entry.kind) {
    case EntryKind::Link:
      return "is a link to another place";
    case EntryKind::File:
      return "is not a folder";
    default:
      return entry.others_may_change
                 ? textfmt::format("lets {} change it", file_trust::account_text(entry.account))
                 : textfmt::format("belongs to {}", file_trust::account_text(entry.account));
  }
}

// Renames path to a name it never had before; gives that name.
std::expected<std::string, std::string> move_aside(FolderSystem& folders, const std::string& path) {
  for (int n = 0; n < ASIDE_NAME_TRIES; ++n) {
    std::string aside = textfmt::format("{}.untrusted-{}", path, textutil::random_hex(8));
    auto entry = folders.inspect(aside);
    if (!entry) return std::unexpected(failed(aside, entry.error()));
    if (entry->kind != EntryKind::Missing) continue;
    if (auto moved = folders.rename(path, aside); !moved) return std::unexpected(failed(path, moved.error()));
    return aside;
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
        if (entry->names > 1) {
          // Taking it over would give its new rights to a file that is also somewhere else.
          done = folders.remove(path);
        } else if (depth == 0 && same_name(name, "host.json") && !entry->trusted) {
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

Entry entry_of(const file_trust::Facts& facts, bool own_user_trusted) {
  auto finding = file_trust::examine(facts.security, facts.folder,
                                     own_user_trusted ? file_trust::own_account() : std::string());
  return Entry{
      facts.folder ? EntryKind::Folder : EntryKind::File, finding.verdict == file_trust::Verdict::Trusted,
      finding.verdict == file_trust::Verdict::OthersMayChange, facts.names, std::move(finding.account)};
}

std::expected<std::optional<SetAside>, std::string> ready_folder(FolderSystem& folders,
                                                                 const std::string& path,
                                                                 Untrusted untrusted) {
  auto entry = folders.inspect(path);
  if (!entry) return std::unexpected(failed(path, entry.error()));
  if (entry->kind == EntryKind::Folder && entry->trusted) return std::nullopt;
  std::optional<SetAside> set_aside;
  if (entry->kind != EntryKind::Missing) {
    if (untrusted == Untrusted::Refuse) return std::unexpected(refusal(path, *entry));
    auto moved = move_aside(folders, path);
    if (!moved) return std::unexpected(moved.error());
    set_aside = SetAside{path, set_aside_reason(*entry), std::move(*moved)};
  }
  if (auto made = folders.create_folder(path); !made) return std::unexpected(failed(path, made.error()));
  return set_aside;
}

std::expected<std::optional<SetAside>, std::string> claim_machine_folder() {
  return ready_folder(*system_folders(true), machine_data_dir(), Untrusted::MoveAside);
}

void log_set_aside(const SetAside& aside) {
  applog::log_warn(
      textfmt::format("service: {} {}, so it was moved to {} and a new one made; this computer "
                      "gets a new ID and settings",
                      aside.path, aside.reason, aside.moved_to));
}

std::expected<std::optional<std::string>, std::string> secure_machine_folder(FolderSystem& folders,
                                                                             const std::string& folder) {
  auto entry = folders.inspect(folder);
  if (!entry) return std::unexpected(failed(folder, entry.error()));
  std::optional<std::string> aside;
  if (entry->kind == EntryKind::Link) {
    if (auto removed = folders.remove(folder); !removed)
      return std::unexpected(failed(folder, removed.error()));
  } else if (entry->kind == EntryKind::File || (entry->kind == EntryKind::Folder && !entry->trusted)) {
    auto moved = move_aside(folders, folder);
    if (!moved) return std::unexpected(moved.error());
    aside = std::move(*moved);
  }
  if (entry->kind != EntryKind::Folder || aside) {
    if (auto made = folders.create_folder(folder); !made)
      return std::unexpected(failed(folder, made.error()));
  }
  // Also a new folder: its owner is then the administrators, whoever ran the installer.
  if (auto taken = folders.take_over(folder, EntryKind::Folder); !taken)
    return std::unexpected(failed(folder, taken.error()));
  if (auto inner = secure_entries(folders, folder, 0, false); !inner) return std::unexpected(inner.error());
  return aside;
}

bool carry_settings(FolderSystem& folders, const std::string& folder, const std::optional<std::string>& aside,
                    const std::optional<std::string>& user_settings) {
  const std::string target = filesys::join(folder, "host.json");
  // An existing machine host.json is the service's own identity: never replaced.
  auto there = folders.inspect(target);
  if (!there || there->kind != EntryKind::Missing) return false;
  std::vector<std::string> found;
  if (aside) {
    // Only one that nobody but SYSTEM and the administrators could have written.
    auto old = folders.read_trusted(filesys::join(*aside, "host.json"));
    if (old && *old) found.push_back(std::move(**old));
  }
  if (user_settings) found.push_back(*user_settings);
  if (found.empty()) return false;
  for (const std::string& text : found) {
    auto parsed = config::parse(text);
    if (!parsed) continue;
    if (auto written = config::to_text(*parsed)) (void)folders.write_new(target, *written);
    break;
  }
  return true;
}

}  // namespace service
