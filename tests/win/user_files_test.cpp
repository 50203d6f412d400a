// File work as the signed-in user under the Win32 token calls. Wine answers WTSQueryUserToken
// with the process's own token for any session, so the refusals are shown with tokens that really
// fail: none at all, and one opened without the rights that impersonation needs.
#include <windows.h>

#include "session/user_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <variant>
#include <vector>

#include "platform/paths.h"
#include "testenv.h"
#include "thread_token_win.h"

namespace {

using testenv::thread_impersonates;

std::optional<session::UserToken> nobody() { return std::nullopt; }

// Impersonation needs TOKEN_DUPLICATE as well; ImpersonateLoggedOnUser fails with access denied.
std::optional<session::UserToken> query_only() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  return session::UserToken(token);
}

TEST(WinUserFiles, TheWorkerActsAsTheSignedInUserUntilTheGuardEnds) {
  ASSERT_TRUE(session::console_user_token().has_value());
  {
    auto acting = session::impersonate_console_user(true);
    ASSERT_TRUE(acting) << acting.error();
    EXPECT_TRUE(acting->active());
    EXPECT_TRUE(thread_impersonates());
  }
  EXPECT_FALSE(thread_impersonates());
  auto outside = session::impersonate_console_user(false);
  ASSERT_TRUE(outside);
  EXPECT_FALSE(outside->active());
  EXPECT_FALSE(thread_impersonates());
}

TEST(WinUserFiles, ReceivedFilesGoToTheUsersDownloads) {
  auto downloads = session::console_user_downloads();
  ASSERT_TRUE(downloads);
  // One user for everything under wine: the token's Downloads is the process's own.
  EXPECT_EQ(downloads, paths::downloads_dir());
  session::received_files_folder(true);
  EXPECT_EQ(files::received_folder(), *downloads + "\\Quorvane Received");
  files::Transfers transfers;
  auto path = session::start_receive_as_user(transfers,
                                             Message::FileStart{1, "from viewer.txt", 2, std::nullopt}, true);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testenv::from_utf8(*path).parent_path(), testenv::from_utf8(*downloads + "\\Quorvane Received"));
  EXPECT_FALSE(thread_impersonates());
  files::abort_all(transfers);
  EXPECT_FALSE(std::filesystem::exists(testenv::from_utf8(*path)));
  files::set_received_folder(std::nullopt);
}

// The worker creates a received file as the user but ends the session with its own rights: the
// folder the viewer chose, moved away and replaced meanwhile, must not lead that end to delete
// the file now at the old path.
TEST(WinUserFiles, TheSessionsEndDeletesThePartialFileItMadeNotTheOneAtItsOldPath) {
  testenv::TempFolder root;
  auto target = root.path() / "target";
  auto moved = root.path() / "moved";
  std::filesystem::create_directories(target);
  files::Transfers transfers;
  auto path = session::start_receive_as_user(
      transfers, Message::FileStart{1, "partial.bin", 10, testenv::utf8(target)}, true);
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(files::receive_chunk(transfers, 1, std::vector<std::uint8_t>{'0', '1', '2'}));
  if (!MoveFileExW(target.c_str(), moved.c_str(), 0)) {
    files::abort_all(transfers);
    GTEST_SKIP() << "this file system keeps a folder in place while a file in it is open";
  }
  std::filesystem::create_directories(target);
  testenv::write_bytes(target / "partial.bin", "someone else's");
  ASSERT_FALSE(thread_impersonates());
  files::abort_all(transfers);
  EXPECT_EQ(testenv::read_bytes(target / "partial.bin"), "someone else's");
  // Wine deletes a file marked on its handle only while it is still at the path it was opened by.
  if (!testenv::under_wine()) {
    EXPECT_FALSE(std::filesystem::exists(moved / "partial.bin"));
  }
}

// A download in the worker opens and reads its file as the signed-in user: the thread acts as the
// user from before the start of the file is queued until its end has been written.
TEST(WinUserFiles, ADownloadReadsItsFileAsTheUser) {
  testenv::TempFolder folder;
  testenv::write_bytes(folder.path() / "report.txt", "contents");
  auto [outbox, queues] = conn::make_queues();
  std::promise<DWORD> thread_id;
  std::thread downloading([&, outbox = outbox] {
    thread_id.set_value(GetCurrentThreadId());
    session::send_file_thread(session::DownloadContext{outbox, 4, testenv::utf8(folder.path() / "report.txt"),
                                                       true, nullptr, session::console_user_token, nullptr,
                                                       nullptr, nullptr});
  });
  const DWORD id = thread_id.get_future().get();
  std::vector<bool> acting;  // at each message, before it counts as written
  while (auto item = queues.bulk.recv_for(std::chrono::seconds(5))) {
    acting.push_back(thread_impersonates(id));
    const bool end = std::holds_alternative<Message::FileEnd>(item->message.value);
    item->written.send(std::monostate{});
    if (end) break;
  }
  downloading.join();
  EXPECT_EQ(acting, (std::vector<bool>{true, true, true})) << "FileStart, one chunk, FileEnd";
  EXPECT_FALSE(queues.main.try_recv()) << "no failure";
}

TEST(WinUserFiles, FileWorkThatCannotRunAsTheUserIsRefused) {
  testenv::TempFolder folder;
  testenv::write_bytes(folder.path() / "report.txt", "contents");
  struct Row {
    const char* what;
    session::TokenSource token;
    std::string_view text;
  } rows[] = {
      {"no token", nobody, session::NO_SIGNED_IN_USER},
      {"a token that cannot be impersonated", query_only, session::NOT_AS_SIGNED_IN_USER},
  };
  for (const auto& row : rows) {
    auto listing = session::list_dir_as_user(folder.utf8(), true, row.token);
    EXPECT_TRUE(listing.entries.empty()) << row.what;
    EXPECT_EQ(listing.error, std::string(row.text)) << row.what;

    files::Transfers transfers;
    auto path = session::start_receive_as_user(transfers, Message::FileStart{1, "x.txt", 1, folder.utf8()},
                                               true, row.token);
    EXPECT_EQ(path, std::unexpected(std::string(row.text))) << row.what;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x.txt")) << row.what;

    auto [outbox, queues] = conn::make_queues();
    session::send_file_thread(session::DownloadContext{outbox, 4, testenv::utf8(folder.path() / "report.txt"),
                                                       true, nullptr, row.token, nullptr, nullptr, nullptr});
    auto answer = queues.main.try_recv();
    ASSERT_TRUE(answer) << row.what;
    EXPECT_EQ(std::get<Message::FileResult>(answer->value),
              (Message::FileResult{4, false, std::string(row.text)}));
    EXPECT_FALSE(queues.bulk.try_recv()) << row.what;
    EXPECT_FALSE(thread_impersonates()) << row.what;
  }
}

}  // namespace
