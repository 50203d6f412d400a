#include "session/user_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testenv.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::optional<session::UserToken> nobody() { return std::nullopt; }
// A token that no thread can act as (natively every token is such).
std::optional<session::UserToken> unusable() { return session::UserToken(nullptr); }

// Each case of file work in the worker that cannot run as the signed-in user, and its text.
struct Refusal {
  const char* what;
  session::TokenSource token;
  std::string_view text;
};
const Refusal REFUSALS[] = {
    {"no user signed in", nobody, session::NO_SIGNED_IN_USER},
    {"impersonation failed", unusable, session::NOT_AS_SIGNED_IN_USER},
};

class UserFiles : public testing::Test {
 protected:
  UserFiles() {
    auto [out, in] = conn::make_queues();
    outbox = std::move(out);
    queues.emplace(std::move(in));
    testenv::write_bytes(folder.path() / "report.txt", "contents");
    files::set_received_folder(testenv::utf8(folder.path() / "received"));
  }
  ~UserFiles() override {
    files::abort_all(transfers);
    files::set_received_folder(std::nullopt);
  }
  session::DownloadContext download(std::string path, bool is_worker, session::TokenSource token) {
    return session::DownloadContext{outbox,
                                    9,
                                    std::move(path),
                                    is_worker,
                                    [this](std::string line) { activity.push_back(std::move(line)); },
                                    token};
  }
  std::optional<Message::FileResult> main_result() {
    auto message = queues->main.try_recv();
    if (!message) return std::nullopt;
    auto* result = std::get_if<Message::FileResult>(&message->value);
    return result ? std::optional(*result) : std::nullopt;
  }
  testenv::TempFolder folder;
  Outbox outbox;
  std::optional<OutboxQueues> queues;
  files::Transfers transfers;
  std::vector<std::string> activity;
};

TEST_F(UserFiles, OutsideTheWorkerTheProcessDoesTheWorkItself) {
  auto acting = session::impersonate_console_user(false, nobody);
  ASSERT_TRUE(acting);
  EXPECT_FALSE(acting->active());
  auto listing = session::list_dir_as_user(folder.utf8(), false, nobody);
  EXPECT_EQ(listing.error, std::nullopt);
  ASSERT_EQ(listing.entries.size(), 1u);
  auto path = session::start_receive_as_user(transfers, Message::FileStart{1, "in.txt", 0, std::nullopt},
                                             false, nobody);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testenv::from_utf8(*path).parent_path(), folder.path() / "received");
}

TEST_F(UserFiles, TheWorkerRefusesWhatItCannotDoAsTheUser) {
  for (const auto& row : REFUSALS) {
    auto listing = session::list_dir_as_user(folder.utf8(), true, row.token);
    EXPECT_EQ(listing.path, folder.utf8()) << row.what;
    EXPECT_TRUE(listing.entries.empty()) << row.what;
    EXPECT_EQ(listing.error, std::string(row.text)) << row.what;

    auto path = session::start_receive_as_user(transfers, Message::FileStart{2, "in.txt", 0, std::nullopt},
                                               true, row.token);
    EXPECT_EQ(path, std::unexpected(std::string(row.text))) << row.what;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "received" / "in.txt")) << row.what;

    session::send_file_thread(download(testenv::utf8(folder.path() / "report.txt"), true, row.token));
    EXPECT_EQ(main_result(), (Message::FileResult{9, false, std::string(row.text)})) << row.what;
    EXPECT_FALSE(queues->bulk.try_recv()) << row.what;
  }
  EXPECT_TRUE(activity.empty());
}

TEST_F(UserFiles, WithoutAUserTheReceivedFolderFallsBackToTheDefault) {
  session::received_files_folder(false, nobody);
  EXPECT_EQ(files::received_folder(), testenv::utf8(folder.path() / "received"));
  session::received_files_folder(true, nobody);
  EXPECT_NE(files::received_folder(), testenv::utf8(folder.path() / "received"));
  EXPECT_THAT(files::received_folder(), testing::EndsWith("Quorvane Received"));
}

TEST_F(UserFiles, ADownloadAddsAnActivityLineOrAnswersWithTheFailure) {
  CaptureStderr();
  auto source = testenv::utf8(folder.path() / "report.txt");
  session::send_file_thread(download(source, false, nobody));
  EXPECT_EQ(activity, std::vector<std::string>{"Sent " + source});
  EXPECT_EQ(main_result(), std::nullopt);
  std::vector<std::size_t> kinds;
  while (auto message = queues->bulk.try_recv()) kinds.push_back(message->value.index());
  EXPECT_EQ(kinds.size(), 3u);

  activity.clear();
  auto missing = testenv::utf8(folder.path() / "missing.txt");
  session::send_file_thread(download(missing, false, nobody));
  GetCapturedStderr();
  EXPECT_TRUE(activity.empty());
  auto result = main_result();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_THAT(result->text, StartsWith("can't read " + missing));
}

}  // namespace
