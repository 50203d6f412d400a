/*
 * Tests the file work a session does for the signed-in user: listing a folder, starting a received
 * file, choosing the received folder and sending a file to the viewer. Each test gets a fresh
 * fixture. It holds a new outbox queue pair, a temp folder holding report.txt, and a received
 * folder set inside that temp folder. Its destructor aborts transfers and unsets that folder.
 * Downloads run through send_file_thread, either directly or on a thread while the test plays the
 * sender by taking bulk messages and marking each written. A failure answers with a FileResult on
 * the main queue, while a finished or dropped download adds an activity line.
 */
#include "session/user_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "files/listing.h"
#include "logging/flood.h"
#include "testenv.h"
#include "wire/wire_codec.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A token source that yields no token, so the call sees no signed-in user.
std::optional<session::UserToken> nobody() { return std::nullopt; }
// A token that no thread can act as (natively every token is such).
std::optional<session::UserToken> unusable() { return session::UserToken(nullptr); }

// Each case of file work in the worker that cannot run as the signed-in user, and its text.
struct Refusal {
  // Label added to each failed expectation so the row can be told apart.
  const char* what;
  // Source passed as the token argument of every call in the row.
  session::TokenSource token;
  // Error text every refused call must give back.
  std::string_view text;
};
// Both rows go through the same three calls in TheWorkerRefusesWhatItCannotDoAsTheUser.
const Refusal REFUSALS[] = {
    {"no user signed in", nobody, session::NO_SIGNED_IN_USER},
    {"impersonation failed", unusable, session::NOT_AS_SIGNED_IN_USER},
};

class UserFiles : public testing::Test {
 protected:
  // Builds the queue pair first, so download() can hand the sending half to the context.
  UserFiles() {
    // The pair splits into a sending half kept as outbox and a receiving half kept as queues.
    auto [out, in] = conn::make_queues();
    outbox = std::move(out);
    // Held in an optional so that a test can reset it and drop the receiving half, as a lost
    // connection would.
    queues.emplace(std::move(in));
    // The one file in the folder, so an unfiltered listing has exactly one entry.
    testenv::write_bytes(folder.path() / "report.txt", "contents");
    // Received files land under the temp folder, where the tests can look for them.
    files::set_received_folder(testenv::utf8(folder.path() / "received"));
  }
  // Runs before the members are destroyed, so the temp folder still exists while transfers are
  // aborted.
  ~UserFiles() override {
    files::abort_all(transfers);
    // Unsets the process-wide folder so the next test does not inherit this test's path.
    files::set_received_folder(std::nullopt);
  }
  // Every download uses id 9, which is why refusals are expected as FileResult{9, ...}. Its
  // activity callback appends to activity.
  session::DownloadContext download(std::string path, bool is_worker, session::TokenSource token) {
    return session::DownloadContext{outbox,
                                    9,
                                    std::move(path),
                                    is_worker,
                                    [this](std::string line) { activity.push_back(std::move(line)); },
                                    token,
                                    nullptr,
                                    nullptr,
                                    nullptr};
  }
  // Plays the connection's sender thread for a download: takes its bulk messages, each written,
  // until the file's end; their kinds in order.
  std::vector<std::size_t> write_bulk_until_end() {
    // Kinds are variant indices, so only their count and order can be compared.
    std::vector<std::size_t> kinds;
    // Ends either on FileEnd or after 5 s with no message, so a stuck download cannot hang the
    // test.
    while (auto item = queues->bulk.recv_for(5s)) {
      kinds.push_back(item->message.value.index());
      // Marking the item written lets the download go on to its next message.
      item->written.send(std::monostate{});
      if (std::holds_alternative<Message::FileEnd>(item->message.value)) break;
    }
    return kinds;
  }
  // Takes at most one message without waiting, and yields nullopt when the queue is empty or holds
  // some other kind.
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

// With is_worker false, the nobody token does not stop the work: the impersonation guard exists
// but is inactive, and each operation succeeds.
TEST_F(UserFiles, OutsideTheWorkerTheProcessDoesTheWorkItself) {
  auto acting = session::impersonate_console_user(false, nobody);
  ASSERT_TRUE(acting);
  EXPECT_FALSE(acting->active());
  auto listing = session::list_dir_as_user(folder.utf8(), false, nobody);
  EXPECT_EQ(listing.error, std::nullopt);
  ASSERT_EQ(listing.entries.size(), 1u);
  // Id 1, name in.txt, size 0, and no further field set.
  auto path = session::start_receive_as_user(transfers, Message::FileStart{1, "in.txt", 0, std::nullopt},
                                             false, nobody);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(testenv::from_utf8(*path).parent_path(), folder.path() / "received");
}

// In the worker, each refusal row must stop all three operations with its text and leave no trace.
TEST_F(UserFiles, TheWorkerRefusesWhatItCannotDoAsTheUser) {
  for (const auto& row : REFUSALS) {
    auto listing = session::list_dir_as_user(folder.utf8(), true, row.token);
    EXPECT_EQ(listing.path, folder.utf8()) << row.what;
    EXPECT_TRUE(listing.entries.empty()) << row.what;
    EXPECT_EQ(listing.error, std::string(row.text)) << row.what;

    auto path = session::start_receive_as_user(transfers, Message::FileStart{2, "in.txt", 0, std::nullopt},
                                               true, row.token);
    EXPECT_EQ(path, std::unexpected(std::string(row.text))) << row.what;
    // A refused receive creates no file in the received folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "received" / "in.txt")) << row.what;

    session::send_file_thread(download(testenv::utf8(folder.path() / "report.txt"), true, row.token));
    EXPECT_EQ(main_result(), (Message::FileResult{9, false, std::string(row.text)})) << row.what;
    // A refused download queues nothing for bulk sending and answers only on the main queue.
    EXPECT_FALSE(queues->bulk.try_recv()) << row.what;
  }
  // Refusals never reach the activity callback.
  EXPECT_TRUE(activity.empty());
}

// A path as long as a frame allows comes back in every answer about it: each answer still fits.
TEST_F(UserFiles, EveryAnswerAboutAnOverlongPathFitsAFrame) {
  // Padding of MAX_LISTING_LEN - 100 letters plus the folder's own path comes close to the frame
  // limit before any error text is added.
  const std::string path = testenv::utf8(folder.path() / std::string(files::MAX_LISTING_LEN - 100, 'a'));
  for (const bool is_worker : {true, false}) {
    SCOPED_TRACE(is_worker ? "worker, nobody signed in" : "interactive");
    const auto listing = session::list_dir_as_user(path, is_worker, nobody);
    EXPECT_LE(wire::codec::size_of(listing), files::MAX_LISTING_LEN);
    EXPECT_NE(listing.error, std::nullopt);

    // The interactive read failure writes to stderr, and capturing it keeps the test output quiet.
    CaptureStderr();
    session::send_file_thread(download(path, is_worker, nobody));
    GetCapturedStderr();
    const auto result = main_result();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_LE(wire::codec::size_of(*result), files::MAX_LISTING_LEN);
    // The worker with nobody refuses before touching the path, while the interactive case tries
    // the read and fails on it.
    EXPECT_THAT(result->text,
                StartsWith(is_worker ? std::string(session::NO_SIGNED_IN_USER) : "can't read "));
  }
}

// What a viewer browses is logged through the host's gate, one line per listing.
TEST_F(UserFiles, AListingIsLoggedThroughTheGate) {
  std::vector<std::pair<std::string, std::string>> written;
  auto gate = std::make_shared<applog::FloodGate>(
      [&](std::string_view level, std::string_view message) { written.emplace_back(level, message); });
  // A trailing newline in the path is logged escaped as backslash-n, so the entry stays on one
  // line.
  session::list_dir_as_user(folder.utf8() + "\n", false, nobody, gate.get());
  EXPECT_THAT(written, testing::ElementsAre(std::pair{std::string(applog::DEBUG),
                                                      "listing folder '" + folder.utf8() + "\\n'"}));
}

// Interactively, the configured folder stays, but the worker with no user replaces it with a
// default whose name ends as checked.
TEST_F(UserFiles, WithoutAUserTheReceivedFolderFallsBackToTheDefault) {
  session::received_files_folder(false, nobody);
  EXPECT_EQ(files::received_folder(), testenv::utf8(folder.path() / "received"));
  session::received_files_folder(true, nobody);
  EXPECT_NE(files::received_folder(), testenv::utf8(folder.path() / "received"));
  EXPECT_THAT(files::received_folder(), testing::EndsWith("Quorvane Received"));
}

// An 8-byte file needs three bulk messages: start, one chunk, end.
TEST_F(UserFiles, ADownloadAddsAnActivityLineOrAnswersWithTheFailure) {
  CaptureStderr();
  auto source = testenv::utf8(folder.path() / "report.txt");
  std::thread downloading([&] { session::send_file_thread(download(source, false, nobody)); });
  EXPECT_EQ(write_bulk_until_end().size(), 3u);
  downloading.join();
  EXPECT_EQ(activity, std::vector<std::string>{"Sent " + source});
  // Success is reported only as activity, with no answer on the main queue.
  EXPECT_EQ(main_result(), std::nullopt);

  activity.clear();
  auto missing = testenv::utf8(folder.path() / "missing.txt");
  // Runs on the test thread: a missing file fails before any bulk message, so nothing needs
  // taking.
  session::send_file_thread(download(missing, false, nobody));
  GetCapturedStderr();
  EXPECT_TRUE(activity.empty());
  auto result = main_result();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_THAT(result->text, StartsWith("can't read " + missing));
}

// Covers a drop in the gap after FileEnd is queued but before it is written.
TEST_F(UserFiles, ADownloadWhoseEndIsNeverWrittenIsReportedAsFailed) {
  CaptureStderr();
  auto source = testenv::utf8(folder.path() / "report.txt");
  std::thread downloading([&] { session::send_file_thread(download(source, false, nobody)); });
  // Start and chunk are written; the connection drops while the end still waits in the queue.
  for (int i = 0; i < 2; ++i) {
    auto item = queues->bulk.recv_for(5s);
    ASSERT_TRUE(item);
    item->written.send(std::monostate{});
  }
  auto end = queues->bulk.recv_for(5s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<Message::FileEnd>(end->message.value));
  // Drops the receiving half while the end item is still held unwritten.
  queues.reset();
  // Replacing the held item discards it without sending written, so the download cannot wait for
  // that mark forever.
  end = std::unexpected(channel::RecvError::Closed);
  downloading.join();
  GetCapturedStderr();
  EXPECT_EQ(activity, std::vector<std::string>{"Couldn't send " + source + ": connection closed"});
}

// Checks that the download gives back its place before FileEnd is queued, so a waiting download
// can start as soon as the end goes out.
TEST_F(UserFiles, ADownloadsPlaceComesBackBeforeItsEndIsQueued) {
  CaptureStderr();
  // Counts downloads under way, starting at 1 for this one.
  auto under_way = std::make_shared<std::atomic<std::uint32_t>>(1);
  auto context = download(testenv::utf8(folder.path() / "report.txt"), false, nobody);
  context.place = std::make_shared<session::DownloadPlace>(under_way);
  std::thread downloading([&] { session::send_file_thread(context); });
  std::optional<std::uint32_t> when_end_queued;
  while (auto item = queues->bulk.recv_for(5s)) {
    // Reads the counter at the moment FileEnd is taken, before marking it written.
    if (std::holds_alternative<Message::FileEnd>(item->message.value)) when_end_queued = under_way->load();
    item->written.send(std::monostate{});
    if (when_end_queued) break;
  }
  downloading.join();
  GetCapturedStderr();
  EXPECT_EQ(when_end_queued, 0u);
  EXPECT_EQ(under_way->load(), 0u);
}

// The session's end: downloads stop between chunks, or wake from a full queue once the connection
// is gone, and their threads are joined.
TEST_F(UserFiles, StoppedDownloadsEndAndAreJoined) {
  // Forty chunks keep the download under way long after stop() is called.
  const auto big = folder.path() / "big.bin";
  testenv::write_bytes(big, std::string(40 * files::CHUNK_SIZE, 'b'));
  for (bool connection_gone : {false, true}) {
    CaptureStderr();
    activity.clear();
    session::Downloads downloads;
    auto context = download(testenv::utf8(big), false, nobody);
    // A place must be taken before start, or the test stops here.
    context.place = downloads.take_place();
    ASSERT_TRUE(context.place);
    ASSERT_TRUE(downloads.start(std::move(context)));
    // The download's own copy is the last: the queue closes when its thread ends.
    outbox = Outbox{};
    // Waits for the first message, so the download is running before it is stopped.
    ASSERT_TRUE(queues->bulk.recv_for(5s));
    downloads.stop();
    // join() blocks until the download ends, and that needs this thread to drain or drop the
    // queue, so join runs elsewhere.
    std::thread joining([&] { downloads.join(); });
    if (connection_gone) {
      // It waits for room on a full queue, until the connection's sender is gone.
      queues.reset();
    } else {
      // Still taken and written: the download stops at its next chunk, short of the end.
      while (auto item = queues->bulk.recv_for(5s)) {
        // Any message still taken after stop must not be the end, since the download stops short
        // of it.
        EXPECT_FALSE(std::holds_alternative<Message::FileEnd>(item->message.value));
        item->written.send(std::monostate{});
      }
    }
    joining.join();
    GetCapturedStderr();
    // Both ways of ending are reported alike, as a send cut off by a closed connection.
    EXPECT_EQ(activity,
              std::vector<std::string>{"Couldn't send " + testenv::utf8(big) + ": connection closed"})
        << connection_gone;
    // Fresh queues for the next round, since this round dropped or closed the old ones.
    auto [out, in] = conn::make_queues();
    outbox = std::move(out);
    queues.emplace(std::move(in));
  }
}

}  // namespace
