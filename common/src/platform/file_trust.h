#pragma once
// Whether a file or folder is one that only SYSTEM and the administrators control: SYSTEM reads
// settings from it and writes logs into it, so neither its owner nor its rights may let another
// account change what is there. The decision is plain data in, a verdict out; reading the owner and
// the DACL from an open file is each platform's (file_trust_win.cpp, file_trust_posix.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace file_trust {

inline constexpr std::string_view SYSTEM_SID = "S-1-5-18";
inline constexpr std::string_view ADMINISTRATORS_SID = "S-1-5-32-544";
// Stands for whoever makes an entry; only meaningful in what a folder passes on.
inline constexpr std::string_view CREATOR_OWNER_SID = "S-1-3-0";

// The ACE header's inheritance flags and the access rights, as the system numbers them.
inline constexpr std::uint32_t OBJECT_INHERIT = 0x01;
inline constexpr std::uint32_t CONTAINER_INHERIT = 0x02;
// Not INHERIT_ONLY: accctrl.h takes that name as a macro.
inline constexpr std::uint32_t INHERIT_ONLY_FLAG = 0x08;
// Write data or add a file, append or add a folder, write extended attributes, delete a child,
// write attributes, delete, change the rights, take ownership, and the generic write and all.
inline constexpr std::uint32_t CHANGING_RIGHTS =
    0x0002 | 0x0004 | 0x0010 | 0x0040 | 0x0100 | 0x10000 | 0x40000 | 0x80000 | 0x40000000 | 0x10000000;

struct Ace {
  bool allows = true;  // a denying entry grants nothing
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid;  // string form, "S-1-..."
};

struct Security {
  std::string owner;  // string form; empty when there is none
  // None: a NULL DACL, which lets everyone do everything.
  std::optional<std::vector<Ace>> dacl;
};

enum class Verdict { Trusted, OtherOwner, OthersMayChange };

// A verdict and whom it is about: the owner for OtherOwner; for OthersMayChange the first account an
// allowing entry lets change it (Everyone for a NULL DACL; empty for an entry of a type that names
// its account elsewhere); empty when trusted.
struct Finding {
  Verdict verdict = Verdict::Trusted;
  std::string account;
  bool operator==(const Finding&) const = default;
};

inline constexpr std::string_view EVERYONE_SID = "S-1-1-0";

// Trusted when the owner is SYSTEM, the administrators or own_user, and no allowing entry gives
// another account any of CHANGING_RIGHTS over the entry or, for a folder, over what it passes on to
// new entries in it (what SYSTEM makes there gets those rights). own_user is the process's own
// account where it counts too (the window, and wine, where every file is the user's), or empty.
Finding examine(const Security& security, bool folder, std::string_view own_user);
// examine's verdict alone.
Verdict judge(const Security& security, bool folder, std::string_view own_user);

// Why an entry is not trusted, for messages: "belongs to another user", "lets other users change it".
std::string_view distrust_text(Verdict verdict);

// An account for a person to read: "DOMAIN\name (S-1-...)" where the system knows its name, else the
// string form alone; "nobody" for an empty one.
std::string account_text(std::string_view sid);

// The string form of the account this process runs as (natively root stands for SYSTEM); empty when
// it cannot be told.
std::string own_account();

// What the system says of an open file or folder.
struct Facts {
  Security security;
  bool folder = false;
  std::uint32_t names = 1;  // hard links: more than one name
};

// The facts of an open file or folder: a handle opened with READ_CONTROL and FILE_READ_ATTRIBUTES on
// Windows, a descriptor natively.
#ifdef _WIN32
Result<Facts> read_facts(void* handle);
#else
Result<Facts> read_facts(int fd);
#endif

// Nothing when the file that facts describe may be relied on by this process (owner and rights
// trusted, the process's own account counting too); otherwise PermissionDenied, "{path} belongs to
// another user" or "{path} lets other users change it".
Result<void> check_protected(const Result<Facts>& facts, const std::string& path);

}  // namespace file_trust
