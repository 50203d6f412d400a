// Natively root stands for SYSTEM, a user is "S-1-22-1-{uid}" and a group "S-1-22-2-{gid}" (as wine
// names them), and the mode's write bits for the group and for others are entries that allow them to
// change the entry.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_trust.h"
#include "platform/os_error.h"

namespace file_trust {
namespace {

constexpr std::uint32_t FULL_ACCESS = 0x1F01FF;
constexpr std::uint32_t WRITE_DATA = 0x0002 | 0x0004;
constexpr std::string_view EVERYONE_SID = "S-1-1-0";

std::string user_sid(uid_t uid) { return uid == 0 ? std::string(SYSTEM_SID) : "S-1-22-1-" + std::to_string(uid); }

}  // namespace

std::string own_account() { return user_sid(::geteuid()); }

Result<Facts> read_facts(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error::last_file_error());
  Facts facts;
  facts.folder = S_ISDIR(info.st_mode);
  facts.names = static_cast<std::uint32_t>(facts.folder ? 1 : info.st_nlink);
  facts.security.owner = user_sid(info.st_uid);
  std::vector<Ace> aces{{true, 0, FULL_ACCESS, facts.security.owner}};
  if (info.st_mode & S_IWGRP) aces.push_back({true, 0, WRITE_DATA, "S-1-22-2-" + std::to_string(info.st_gid)});
  if (info.st_mode & S_IWOTH) aces.push_back({true, 0, WRITE_DATA, std::string(EVERYONE_SID)});
  facts.security.dacl = std::move(aces);
  return facts;
}

}  // namespace file_trust
