#pragma once
// The machine data folder holds the computer's login secrets and the IPC tickets, and SYSTEM writes
// there, while any user may make folders beside it: every folder on the way must be one that only
// SYSTEM and the administrators control, and nothing in it may lead elsewhere. These are the rules;
// the file-system and security calls sit behind FolderSystem (faked in the tests).
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "logging/error.h"

namespace service {

enum class EntryKind { Missing, Folder, File, Link };

// One folder entry as it is itself: a link (any reparse point) is reported, never followed.
struct Entry {
  EntryKind kind = EntryKind::Missing;
  // Owned by SYSTEM or the administrators; at run time also by the process's own user, which is
  // SYSTEM for the service and its worker.
  bool trusted = false;
};

class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  virtual Result<Entry> inspect(const std::string& path) = 0;
  // A new folder with the protected rights; it fails when the name is taken.
  virtual Result<void> create_folder(const std::string& path) = 0;
  // The names in the folder, without "." and "..".
  virtual Result<std::vector<std::string>> list(const std::string& folder) = 0;
  // Owner: the administrators; rights: the protected ones of its kind (EntryKind::Folder or File).
  virtual Result<void> take_over(const std::string& path, EntryKind kind) = 0;
  // Deletes the entry itself: a link goes, what it leads to stays.
  virtual Result<void> remove(const std::string& path) = 0;
  // Renames within one folder, replacing a file at to; a link is renamed, not what it leads to.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
};

// The system's calls. With own_user_trusted, the process's own user counts as a trusted owner too
// (the service and its worker run as SYSTEM; under wine every file is the user's own).
std::unique_ptr<FolderSystem> system_folders(bool own_user_trusted);

// What to do with a folder that is a link, a file or another user's.
enum class Untrusted { Refuse, MoveAside };

// Makes path a folder that only SYSTEM and the administrators control: a missing one is created with
// the protected rights; anything else in its place is refused, or renamed to "{path}.untrusted"
// (or "{path}.untrusted-2" and on) and a new folder made. The error is a text for the log.
std::expected<void, std::string> ready_folder(FolderSystem& folders, const std::string& path,
                                              Untrusted untrusted);

// The service's start and each worker's start: the machine data folder ready, anything untrusted in
// its place set aside (the service runs as SYSTEM, and only a folder it trusts may hold its log and
// the worker's settings).
std::expected<void, std::string> claim_machine_folder();

// The installer's reset of the folder and everything in it, before SYSTEM uses it: a link in its
// place is removed and a new folder made; every folder in it is taken over (owner and protected
// rights) before its entries are looked at; links inside are removed; a "host.json" that another
// user owns is set aside as "host.untrusted.json" (the service would log in with someone's
// identity and password); in "ipc" the worker's own tickets keep their rights, which name their
// user, and another user's file is removed (the window would trust it as the worker's ticket); every
// other file is taken over. The error names the entry that could not be
// made safe.
std::expected<void, std::string> secure_machine_folder(FolderSystem& folders, const std::string& folder);

}  // namespace service
