/*
 * Windows versions of the folder lookups: each one asks the shell for one known folder through
 * known_folder, which turns the wide path into UTF-8 and gives none when the call fails.
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/paths.h"
#include "platform/wide_win.h"

namespace paths {
namespace {
std::optional<std::string> known_folder(REFKNOWNFOLDERID id, HANDLE token = nullptr) {
  PWSTR buffer = nullptr;
  // A null token means the calling user; with a token, the folder is that user's.
  HRESULT result = SHGetKnownFolderPath(id, 0, token, &buffer);
  std::optional<std::string> path;
  if (SUCCEEDED(result) && buffer) path = wide::to_utf8(buffer);
  // The buffer is ours to free even when the call failed.
  CoTaskMemFree(buffer);
  return path;
}
}  // namespace

std::optional<std::string> roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<std::string> downloads_dir() { return known_folder(FOLDERID_Downloads); }
std::optional<std::string> home_dir() { return known_folder(FOLDERID_Profile); }
std::optional<std::string> downloads_dir_of(UserToken token) { return known_folder(FOLDERID_Downloads, token); }
}  // namespace paths
