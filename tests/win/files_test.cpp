// Folder listings on the Win32 file system: the root list of drives and a folder holding a link; and
// what a download may read.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "conn/conn.h"
#include "files/listing.h"
#include "files/transfer.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "testenv.h"
#include "text/textfmt.h"

namespace {

bool name_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a Linux program from the Windows side (wine starts it directly) on paths given as Windows
// paths; false when that is not possible.
bool run_linux(const wchar_t* program, const std::vector<std::filesystem::path>& paths) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return false;
  std::wstring command = program;
  for (const auto& path : paths) {
    char* name = unix_name(path.c_str());
    if (!name) return false;
    command += L" \"" + wide::to_utf16(name) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Wine's handle of a Linux process is signalled before the program has done its work: wait for
// the outcome instead.
bool eventually(bool wanted, const std::filesystem::path& path) {
  for (int i = 0; i < 500 && name_exists(path) != wanted; ++i) Sleep(10);
  return name_exists(path) == wanted;
}

// A symbolic link to a folder, removed again at the end (the temporary folder's clean-up would
// follow it). Wine's CreateSymbolicLinkW reports success and makes nothing, so there the link is
// made on the Linux side.
class FolderLink {
 public:
  FolderLink(std::filesystem::path link, const std::filesystem::path& target) : link_(std::move(link)) {
    CreateSymbolicLinkW(link_.c_str(), target.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!name_exists(link_) && run_linux(L"/bin/ln -s", {target, link_})) eventually(true, link_);
  }
  ~FolderLink() {
    // Wine's RemoveDirectoryW would remove the folder the link names instead.
    if (!testenv::under_wine()) {
      RemoveDirectoryW(link_.c_str());
    } else if (run_linux(L"/bin/rm", {link_})) {
      eventually(false, link_);
    }
  }
  bool made() const { return name_exists(link_); }

 private:
  std::filesystem::path link_;
};

TEST(WinListDir, TheRootListIsHomeThenTheDrivesInLetterOrder) {
  auto listing = files::list_dir("");
  EXPECT_EQ(listing.path, "");
  EXPECT_EQ(listing.parent, std::nullopt);
  EXPECT_EQ(listing.error, std::nullopt);
  auto home = paths::home_dir();
  ASSERT_TRUE(home);
  ASSERT_GE(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0], (DirEntry{"Home (" + *home + ")", *home, true, 0}));
  std::vector<std::string> drives;
  for (std::size_t i = 1; i < listing.entries.size(); ++i) {
    EXPECT_TRUE(listing.entries[i].is_dir);
    EXPECT_EQ(listing.entries[i].name, listing.entries[i].path);
    drives.push_back(listing.entries[i].name);
  }
  // Wine maps C: to its prefix and Z: to the Linux root.
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:\\"), drives.end());
  if (testenv::under_wine()) {
    EXPECT_NE(std::find(drives.begin(), drives.end(), "Z:\\"), drives.end());
  }
}

TEST(WinListDir, AFolderWithALinkListsTheLinkAsAFile) {
  testenv::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "Target");
  testenv::write_bytes(folder.path() / "b.txt", "12345");
  testenv::write_bytes(folder.path() / "Zeta.txt", "z");
  FolderLink link(folder.path() / "link", folder.path() / "Target");
  ASSERT_TRUE(link.made());
  auto listing = files::list_dir(folder.utf8());
  EXPECT_EQ(listing.error, std::nullopt);
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[0], (DirEntry{"Target", testenv::utf8(folder.path() / "Target"), true, 0}));
  EXPECT_EQ(listing.entries[1], (DirEntry{"b.txt", testenv::utf8(folder.path() / "b.txt"), false, 5}));
  EXPECT_EQ(listing.entries[2].name, "link");
  EXPECT_FALSE(listing.entries[2].is_dir);
  EXPECT_EQ(listing.entries[3].name, "Zeta.txt");
  // What a link names can still be listed through it.
  auto through = files::list_dir(testenv::utf8(folder.path() / "link"));
  EXPECT_EQ(through.error, std::nullopt);
}

TEST(WinListDir, AMissingFolderGivesTheSystemsText) {
  testenv::TempFolder folder;
  auto listing = files::list_dir(testenv::utf8(folder.path() / "missing"));
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_EQ(listing.error, os_error::text(ERROR_PATH_NOT_FOUND));
}

// A pipe or a device may never answer a read: only disk files are sent.
TEST(WinSendFile, APipeOrADeviceIsRefused) {
  testenv::TempFolder folder;
  testenv::write_bytes(folder.path() / "disk.txt", "x");
  const std::wstring pipe_name = L"\\\\.\\pipe\\quorvane-test-" + std::to_wstring(GetCurrentProcessId());
  // Its server never writes: a read of it would wait for ever.
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  struct Row {
    std::string path;
    bool regular;
  } rows[] = {
      {testenv::utf8(folder.path() / "disk.txt"), true},
      {wide::to_utf8(pipe_name), false},
      {"\\\\.\\NUL", false},
  };
  for (const auto& row : rows) {
    auto file = filesys::File::open_read(row.path);
    ASSERT_TRUE(file) << row.path << ": " << file.error().text;
    EXPECT_EQ(file->is_regular(), row.regular) << row.path;
    // Wine gives no metadata of anything but files and folders, so there a download of a pipe or a
    // device is refused a step before this check (the native session tests download both).
    if (testenv::under_wine()) continue;
    file->close();
    ASSERT_TRUE(filesys::metadata(row.path)) << row.path;
    // Stopped before it starts: a download that passes the check ends at once as a closed connection.
    const std::atomic<bool> stop{true};
    auto [outbox, queues] = conn::make_queues();
    auto sent = files::send_file(outbox, 1, row.path, std::nullopt, files::SendControl{&stop, {}});
    ASSERT_FALSE(sent) << row.path;
    EXPECT_EQ(sent.error(), row.regular ? std::string(files::CONNECTION_CLOSED)
                                        : textfmt::format(files::NOT_A_FILE_REFUSED, row.path));
    EXPECT_FALSE(queues.bulk.try_recv()) << row.path;
  }
  CloseHandle(pipe);
}

TEST(WinParentOf, DriveRootsHaveNoParent) {
  struct Row {
    const char* path;
    std::optional<std::string> expected;
  } rows[] = {
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\Users", "C:\\"},
      {"C:\\Users\\", "C:\\"},
      {"C:\\Users\\ann\\Documents", "C:\\Users\\ann"},
      {"Z:/tmp/x", "Z:/tmp"},
      {"report.txt", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(files::parent_of(row.path), row.expected) << row.path;
}

}  // namespace
