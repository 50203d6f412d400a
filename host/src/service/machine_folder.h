#pragma once
// The machine data folder holds the computer's login secrets and the IPC tickets, and SYSTEM writes
// there, while any user may make folders beside it: every folder on the way must be one that only
// SYSTEM and the administrators control, and nothing in it may lead elsewhere. These are the rules;
// the file-system and security calls sit behind FolderSystem (faked in the tests).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_trust.h"

namespace service {

enum class EntryKind { Missing, Folder, File, Link };

// One folder entry as it is itself: a link (any reparse point) is reported, never followed.
struct Entry {
  EntryKind kind = EntryKind::Missing;
  // Owned by SYSTEM or the administrators, and no other account may change it (file_trust::judge);
  // at run time the process's own user counts too, which is SYSTEM for the service and its worker.
  bool trusted = false;
  // Not trusted for its rights, not for its owner.
  bool others_may_change = false;
  // A file's names: more than one, and another may be anywhere on the volume.
  std::uint32_t names = 1;
  // Whom the distrust is about (file_trust::Finding): its owner, or an account its rights let change it.
  std::string account = {};
};

// An entry as the system describes it; with own_user_trusted, the process's own account counts as
// SYSTEM does.
Entry entry_of(const file_trust::Facts& facts, bool own_user_trusted);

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
  // A file's bytes when it is trusted (as inspect says, checked on the handle read) and has one name;
  // none when it is missing or is not.
  virtual Result<std::optional<std::string>> read_trusted(const std::string& path) = 0;
  // A new file with the protected rights, owned by the administrators; it fails when the name is taken.
  virtual Result<void> write_new(const std::string& path, const std::string& bytes) = 0;
};

// The system's calls. With own_user_trusted, the process's own user counts as a trusted owner too
// (the service and its worker run as SYSTEM; under wine every file is the user's own).
std::unique_ptr<FolderSystem> system_folders(bool own_user_trusted);

// What to do with a folder that is a link, a file or another user's.
enum class Untrusted { Refuse, MoveAside };

// What was renamed out of a folder's place: the path, why it was not trusted ("belongs to {account}",
// "lets {account} change it", "is a link to another place", "is not a folder") and its new name.
struct SetAside {
  std::string path;
  std::string reason;
  std::string moved_to;
  bool operator==(const SetAside&) const = default;
};

// Makes path a folder that only SYSTEM and the administrators control: a missing one is created with
// the protected rights; anything else in its place is refused, or renamed to a new name
// "{path}.untrusted-{random}" and a new folder made, which is then told. The error is a text for the
// log.
std::expected<std::optional<SetAside>, std::string> ready_folder(FolderSystem& folders,
                                                                 const std::string& path,
                                                                 Untrusted untrusted);

// The service's start and each worker's start: the machine data folder ready, anything untrusted in
// its place set aside (the service runs as SYSTEM, and only a folder it trusts may hold its log and
// the worker's settings). What was set aside is for log_set_aside, once the log is open: the service's
// own log lives in that folder.
std::expected<std::optional<SetAside>, std::string> claim_machine_folder();
// The WARN line of a machine folder that was set aside: the worker then makes a new identity, and a
// person who sees the ID change learns why.
void log_set_aside(const SetAside& aside);

// The installer's reset of the folder and everything in it, before SYSTEM uses it. A link in its
// place is removed, and a file, or a folder that is not trusted, is set aside as at run time: taking
// it over would not take back a handle that its user opened earlier with the right to change its
// rights. A new folder is made then. In a trusted folder every folder is taken over (owner and
// protected rights) before its entries are looked at; links inside are removed, and so is the name
// of a file with more than one (its new rights would land on a file elsewhere); a "host.json" that
// is not trusted is set aside as "host.untrusted.json" (the service would log in with someone's
// identity and password); in "ipc" the worker's own tickets keep their rights, which name their
// user, and another user's file is removed (the window would trust it as the worker's ticket); every
// other file is taken over. Gives where the folder was set aside, if it was; the error names the
// entry that could not be made safe.
std::expected<std::optional<std::string>, std::string> secure_machine_folder(FolderSystem& folders,
                                                                             const std::string& folder);

// The installer's carrying of the settings into a folder that has no "host.json": those of the
// folder that was set aside (its "host.json", when it is trusted) or else the installing user's own
// (user_settings, the text of their file), written anew from the parsed values, never the file, so
// that nothing of the old file but its settings comes along. True when a file to carry was found
// (the installer then says so, even when it could not be written).
bool carry_settings(FolderSystem& folders, const std::string& folder, const std::optional<std::string>& aside,
                    const std::optional<std::string>& user_settings);

}  // namespace service
