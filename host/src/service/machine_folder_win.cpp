#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "platform/file_trust.h"
#include "platform/fileio.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/read_handle_win.h"
#include "platform/wide_win.h"
#include "service/machine_folder.h"
#include "service/machine_folder_win.h"
#include "service/env_folders.h"
#include "service/setup.h"

namespace service {
namespace {

// The folder holds host.json, whose device secret and password hash are the computer's login
// secrets: SYSTEM and the administrators only, for the folder and all it holds. Signed-in users may
// only pass through the folder and the folders in it, to reach the IPC ticket that is theirs.
//
// A folder made by the service or its worker: the owner is its creator, SYSTEM.
constexpr wchar_t NEW_FOLDER_SDDL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100020;;;AU)";
// A folder or file taken over by the installer.
constexpr wchar_t FOLDER_SDDL[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100020;;;AU)";
constexpr wchar_t FILE_SDDL[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, LocalFreer>;

Result<Descriptor> descriptor_of(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
    return std::unexpected(os_error::last_file_error());
  return Descriptor(descriptor);
}

bool not_found(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A ticket or a settings file is a few hundred bytes; anything this large is not ours.
constexpr DWORD MAX_READ_BYTES = 1 << 20;

// The entry itself, never what a link leads to; backup semantics open folders, and, with the
// installer's privileges, entries whose rights shut the administrators out.
UniqueHandle open_entry(const std::wstring& path, DWORD access) {
  return UniqueHandle(
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The entry's kind, trust and names, from the open handle.
Result<Entry> judged(HANDLE handle, bool own_user_trusted) {
  auto facts = file_trust::read_facts(handle);
  if (!facts) return std::unexpected(facts.error());
  return entry_of(*facts, own_user_trusted);
}

Result<DWORD> attributes_of(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag))
    return std::unexpected(os_error::last_file_error());
  return tag.FileAttributes;
}

class WindowsFolders final : public FolderSystem {
 public:
  explicit WindowsFolders(bool own_user_trusted) : own_user_trusted_(own_user_trusted) {}

  Result<Entry> inspect(const std::string& path) override {
    const std::wstring wide = wide::to_utf16(path);
    // The name's own attributes first: under wine a handle opened without following a link still
    // follows a Unix one, while the folder entry shows it.
    DWORD named = GetFileAttributesW(wide.c_str());
    if (named == INVALID_FILE_ATTRIBUTES) {
      if (not_found(GetLastError())) return Entry{};
      return std::unexpected(os_error::last_file_error());
    }
    if (named & FILE_ATTRIBUTE_REPARSE_POINT) return Entry{EntryKind::Link, false};
    UniqueHandle entry = open_entry(wide, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!entry.valid()) {
      if (not_found(GetLastError())) return Entry{};
      return std::unexpected(os_error::last_file_error());
    }
    // The handle decides: the name may lead to another entry by now.
    auto attributes = attributes_of(entry.get());
    if (!attributes) return std::unexpected(attributes.error());
    if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Entry{EntryKind::Link, false};
    return judged(entry.get(), own_user_trusted_);
  }

  Result<void> create_folder(const std::string& path) override {
    // Normally "ProgramData" itself, which is there.
    if (auto cut = path.find_last_of("\\/"); cut != std::string::npos && cut > 0) {
      if (auto parent = fileio::create_dirs(path.substr(0, cut)); !parent) return parent;
    }
    auto descriptor = descriptor_of(NEW_FOLDER_SDDL);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    if (!CreateDirectoryW(wide::to_utf16(path).c_str(), &attributes))
      return std::unexpected(os_error::last_file_error());
    return {};
  }

  Result<std::vector<std::string>> list(const std::string& folder) override {
    WIN32_FIND_DATAW found{};
    HANDLE raw = FindFirstFileExW(wide::to_utf16(filesys::join(folder, "*")).c_str(), FindExInfoBasic, &found,
                                  FindExSearchNameMatch, nullptr, 0);
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(os_error::last_file_error());
    std::unique_ptr<void, decltype(&FindClose)> search(raw, &FindClose);
    std::vector<std::string> names;
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(wide::to_utf8(name));
    } while (FindNextFileW(raw, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) return std::unexpected(os_error::last_file_error());
    return names;
  }

  Result<void> take_over(const std::string& path, EntryKind kind) override {
    UniqueHandle entry =
        open_entry(wide::to_utf16(path), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
    if (!entry.valid()) return std::unexpected(os_error::last_file_error());
    auto attributes = attributes_of(entry.get());
    if (!attributes) return std::unexpected(attributes.error());
    bool folder = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) || folder != (kind == EntryKind::Folder))
      return io_error(ErrorKind::PermissionDenied, "it was replaced while it was made safe");
    if (!folder) {
      // A name made since it was looked at would carry these rights elsewhere.
      auto facts = file_trust::read_facts(entry.get());
      if (!facts) return std::unexpected(facts.error());
      if (facts->names > 1) return io_error(ErrorKind::PermissionDenied, "it has another name elsewhere");
    }
    auto descriptor = descriptor_of(folder ? FOLDER_SDDL : FILE_SDDL);
    if (!descriptor) return std::unexpected(descriptor.error());
    BOOL present = FALSE, defaulted = FALSE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor->get(), &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted))
      return std::unexpected(os_error::last_file_error());
    DWORD status = SetSecurityInfo(
        entry.get(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
        nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS) return io_error(os_error::file_kind(status), os_error::text(status));
    return {};
  }

  Result<void> remove(const std::string& path) override {
    UniqueHandle entry = open_entry(wide::to_utf16(path), DELETE | FILE_READ_ATTRIBUTES);
    if (!entry.valid()) {
      if (not_found(GetLastError())) return {};
      return std::unexpected(os_error::last_file_error());
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition))
      return std::unexpected(os_error::last_file_error());
    return {};
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(wide::to_utf16(from).c_str(), wide::to_utf16(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      return std::unexpected(os_error::last_file_error());
    return {};
  }

  Result<std::optional<std::string>> read_trusted(const std::string& path) override {
    UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      if (not_found(GetLastError())) return std::nullopt;
      return std::unexpected(os_error::last_file_error());
    }
    // Judged on the handle that is then read.
    auto attributes = attributes_of(file.get());
    if (!attributes) return std::unexpected(attributes.error());
    if (*attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    auto entry = judged(file.get(), own_user_trusted_);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->trusted || entry->names != 1) return std::nullopt;
    auto bytes = read_at_most(file.get(), MAX_READ_BYTES);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > MAX_READ_BYTES) return io_error(ErrorKind::InvalidData, "the file is too large");
    return std::move(*bytes);
  }

  Result<void> write_new(const std::string& path, const std::string& bytes) override {
    auto descriptor = descriptor_of(FILE_SDDL);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    // New or nothing: whatever took the name since is not written through.
    UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return std::unexpected(os_error::last_file_error());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !file.close())
      return std::unexpected(os_error::last_file_error());
    return {};
  }

 private:
  bool own_user_trusted_;
};

// The installer runs elevated, but an administrator's privileges are off until asked for: taking
// ownership, and opening entries whose rights shut the administrators out.
void enable_privilege(const wchar_t* name) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &raw)) return;
  UniqueHandle token(raw);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return;
  // A privilege that the token lacks shows later, as the failure of the call that needed it.
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<FolderSystem> system_folders(bool own_user_trusted) {
  return std::make_unique<WindowsFolders>(own_user_trusted);
}

std::expected<std::optional<std::string>, std::string> secure_for_service() {
  for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME})
    enable_privilege(name);
  // The installing administrator's own files count as anyone's: the service must not rely on them.
  return secure_machine_folder(*system_folders(false), machine_data_dir());
}

void copy_user_settings(const std::optional<std::string>& aside) {
  // The installing user's own folder, not QUORVANE_DATA_DIR: the settings of this computer's host.
  std::optional<std::string> user_settings;
  if (auto roaming = paths::roaming_app_data()) {
    auto read = fileio::read_file(*roaming + "\\Quorvane\\host.json", MAX_READ_BYTES);
    if (read && *read) user_settings = std::move(**read);
  }
  if (carry_settings(*system_folders(false), machine_data_dir(), aside, user_settings))
    log_step("copied this computer's ID and settings for the service");
}

}  // namespace service
