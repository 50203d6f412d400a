// Natively root stands for SYSTEM, a user is "S-1-22-1-{uid}" and a group "S-1-22-2-{gid}" (as wine
// names them), and the mode's write bits for the group and for others are entries that allow them to
// change the entry.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "platform/file_trust.h"
#include "platform/os_error.h"

namespace file_trust {
namespace {

// The owner's entry gets this mask; examine refuses an untrusted owner before it looks at entries
// and skips entries of trusted accounts, so these rights never change the verdict.
constexpr std::uint32_t FULL_ACCESS = 0x1F01FF;
// Both bits are in CHANGING_RIGHTS, and neither a group SID nor Everyone is ever trusted, so a
// group- or world-writable mode always gives OthersMayChange.
constexpr std::uint32_t WRITE_DATA = 0x0002 | 0x0004;

// uid 0 maps to SYSTEM, so a root-owned file passes as trusted.
std::string user_sid(uid_t uid) { return uid == 0 ? std::string(SYSTEM_SID) : "S-1-22-1-" + std::to_string(uid); }

}  // namespace

std::string account_text(std::string_view sid) {
  if (sid.empty()) return "nobody";
  auto id_after = [&](std::string_view prefix) -> std::optional<unsigned> {
    if (!sid.starts_with(prefix)) return std::nullopt;
    unsigned id = 0;
    // from_chars rejects overflow and signs, and the end check rejects trailing text, so
    // "S-1-22-1-12x" gives no id.
    auto [end, error] = std::from_chars(sid.data() + prefix.size(), sid.data() + sid.size(), id);
    if (error != std::errc() || end != sid.data() + sid.size()) return std::nullopt;
    return id;
  };
  std::array<char, 4096> buffer{};
  std::string name;
  if (sid == SYSTEM_SID) {
    name = "root";
  } else if (sid == EVERYONE_SID) {
    name = "everyone";
  } else if (auto uid = id_after("S-1-22-1-")) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A uid with no passwd entry leaves name empty, so the bare SID is returned.
    if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) name = found->pw_name;
  } else if (auto gid = id_after("S-1-22-2-")) {
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(*gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) name = found->gr_name;
  }
  return name.empty() ? std::string(sid) : name + " (" + std::string(sid) + ")";
}

std::string own_account() { return user_sid(::geteuid()); }

Result<Facts> read_facts(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error::last_file_error());
  Facts facts;
  facts.folder = S_ISDIR(info.st_mode);
  // A folder's link count also counts its subfolders, so a folder is reported as one name.
  facts.names = static_cast<std::uint32_t>(facts.folder ? 1 : info.st_nlink);
  facts.security.owner = user_sid(info.st_uid);
  std::vector<Ace> aces{{true, 0, FULL_ACCESS, facts.security.owner}};
  if (info.st_mode & S_IWGRP) aces.push_back({true, 0, WRITE_DATA, "S-1-22-2-" + std::to_string(info.st_gid)});
  if (info.st_mode & S_IWOTH) aces.push_back({true, 0, WRITE_DATA, std::string(EVERYONE_SID)});
  facts.security.dacl = std::move(aces);
  return facts;
}

}  // namespace file_trust
