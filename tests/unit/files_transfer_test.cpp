/*
 * Exercises files/transfer.h from both ends. Receiving drives start_receive, receive_chunk,
 * finish_receive and the abort calls against a Transfers table and a received folder made fresh
 * for each test, checking the files, the stderr log and the errors returned. Sending runs
 * send_file on its own thread against an Outbox whose receiving queues the test holds. The test
 * can then take each bulk item, mark it written, or drop the queues to close the connection.
 * deliver() replays the session's handling of FileStart, FileChunk and FileEnd, so a sent file can
 * be received back and compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/names.h"
#include "files/transfer.h"
#include "platform/filesys.h"
#include "test_data.h"
#include "testenv.h"
#include "text/textfmt.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using test_data::bytes_of;

// Bytes that differ from chunk to chunk, so a lost, doubled or reordered chunk shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The i / 65536 term shifts the sequence once per 65536 bytes, the chunk size. Since 65536 * 131
  // + 1 is 13 mod 251, the same offset in two successive chunks holds different bytes.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 65536) % 251);
  return out;
}

// A file still being received, read as a program does that lets others delete it: the receiver
// holds it open with the right to delete it.
std::optional<std::string> read_while_open(const std::string& path) {
  // Returns nullopt if opening or any read fails; a read of 0 bytes marks the end.
  auto file = filesys::File::open_read(path);
  if (!file) return std::nullopt;
  std::string bytes;
  std::uint8_t buffer[4096];
  while (auto got = file->read_some(buffer)) {
    if (*got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *got);
  }
  return std::nullopt;
}

std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  // Counts every entry at any depth, folders included.
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) ++count;
  return count;
}

// Received files go to a fresh folder of their own for each test.
class Receiving : public testing::Test {
 protected:
  // Every received file in a test goes under root/received unless a target folder is given.
  void SetUp() override { files::set_received_folder(testenv::utf8(received())); }
  // Aborting deletes the partial files a failed test left open. Clearing the setting keeps it from
  // reaching later tests.
  void TearDown() override {
    files::abort_all(transfers);
    files::set_received_folder(std::nullopt);
  }
  std::filesystem::path received() const { return root.path() / "received"; }
  // What the session does with a Message that carries file data from the viewer: the answer it
  // would send, if any.
  std::optional<Message::FileResult> deliver(const Message& message) {
    // A started transfer gets no answer yet; only a refused start is answered at once.
    if (auto* start = std::get_if<Message::FileStart>(&message.value)) {
      auto path = files::start_receive(transfers, start->id, start->name, start->size, start->dest_dir);
      if (!path) return Message::FileResult{start->id, false, path.error()};
    } else if (auto* chunk = std::get_if<Message::FileChunk>(&message.value)) {
      auto progress = files::receive_chunk(transfers, chunk->id, chunk->data);
      // A chunk for an unknown id goes unanswered. Any other chunk error aborts the transfer,
      // deleting its partial file, and answers with the error.
      if (!progress && progress.error() != files::UNKNOWN_TRANSFER) {
        files::abort_receive(transfers, chunk->id);
        return Message::FileResult{chunk->id, false, progress.error()};
      }
    } else if (auto* end = std::get_if<Message::FileEnd>(&message.value)) {
      auto path = files::finish_receive(transfers, end->id);
      // On success the answer's text is the path where the file was saved.
      if (path) return Message::FileResult{end->id, true, *path};
      if (path.error() != files::UNKNOWN_TRANSFER) return Message::FileResult{end->id, false, path.error()};
    }
    return std::nullopt;
  }
  testenv::TempFolder root;
  files::Transfers transfers;
};

TEST_F(Receiving, AnnouncedBytesMakeTheFile) {
  CaptureStderr();
  // Progress holds bytes received so far and bytes announced: 10 of 20, then 20 of 20.
  auto path = files::start_receive(transfers, 7, "notes.txt", 20, std::nullopt);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, testenv::utf8(received() / "notes.txt"));
  EXPECT_EQ(files::receive_chunk(transfers, 7, bytes_of("0123456789")), (files::Progress{10, 20}));
  EXPECT_EQ(files::receive_chunk(transfers, 7, bytes_of("abcdefghij")), (files::Progress{20, 20}));
  EXPECT_EQ(files::finish_receive(transfers, 7), *path);
  // The log is taken before the checks below, which write nothing to it.
  auto log = GetCapturedStderr();
  EXPECT_EQ(testenv::read_bytes(*path), "0123456789abcdefghij");
  EXPECT_THAT(log, HasSubstr("file transfer #7: receiving notes.txt (20 B) -> " + *path));
  EXPECT_THAT(log, HasSubstr("file transfer #7: received OK -> " + *path));
  // A finished transfer leaves the table.
  EXPECT_TRUE(transfers.empty());
}

TEST_F(Receiving, AnEmptyFileNeedsNoChunk) {
  // With nothing announced, the transfer can finish straight after it starts.
  auto path = files::start_receive(transfers, 1, "empty", 0, std::nullopt);
  ASSERT_TRUE(path);
  EXPECT_EQ(files::finish_receive(transfers, 1), *path);
  EXPECT_EQ(testenv::read_bytes(*path), "");
}

TEST_F(Receiving, MoreThanAnnouncedIsRefusedAndNotWritten) {
  auto path = files::start_receive(transfers, 2, "small.bin", 5, std::nullopt);
  ASSERT_TRUE(path);
  ASSERT_TRUE(files::receive_chunk(transfers, 2, bytes_of("abc")));
  // 3 received plus 3 more is 6, over the 5 announced. The whole chunk is refused, not cut to the
  // 2 that would fit.
  EXPECT_EQ(files::receive_chunk(transfers, 2, bytes_of("def")),
            std::unexpected(std::string("received more data than announced")));
  // The refused transfer is still open, so the file is read the way another program would see it.
  EXPECT_EQ(read_while_open(*path), "abc");
}

TEST_F(Receiving, AnIncompleteFileIsDeletedWithAWarning) {
  auto path = files::start_receive(transfers, 3, "half.bin", 20, std::nullopt);
  ASSERT_TRUE(path);
  ASSERT_TRUE(files::receive_chunk(transfers, 3, bytes_of("0123456789")));
  CaptureStderr();
  EXPECT_EQ(files::finish_receive(transfers, 3),
            std::unexpected(std::string("transfer incomplete (10 of 20 bytes)")));
  EXPECT_THAT(GetCapturedStderr(),
              HasSubstr("WARN  [-] file transfer #3: incomplete (10 of 20 bytes), deleted"));
  EXPECT_FALSE(std::filesystem::exists(testenv::from_utf8(*path)));
}

TEST_F(Receiving, UnknownTransfersAreNamedSoTheyGoUnanswered) {
  EXPECT_EQ(files::receive_chunk(transfers, 9, bytes_of("x")),
            std::unexpected(std::string(files::UNKNOWN_TRANSFER)));
  EXPECT_EQ(files::finish_receive(transfers, 9), std::unexpected(std::string(files::UNKNOWN_TRANSFER)));
  // Aborting an id that is not open is a no-op and must not fail.
  files::abort_receive(transfers, 9);
}

TEST_F(Receiving, ASecondFileOfTheSameNameIsNumbered) {
  std::vector<std::string> paths;
  // Each file is finished before the next starts, and its name stays taken, so the numbering runs
  // (1), (2).
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto path = files::start_receive(transfers, id, "photo.jpg", 0, std::nullopt);
    ASSERT_TRUE(path);
    paths.push_back(*path);
    ASSERT_TRUE(files::finish_receive(transfers, id));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{testenv::utf8(received() / "photo.jpg"),
                                             testenv::utf8(received() / "photo (1).jpg"),
                                             testenv::utf8(received() / "photo (2).jpg")}));
}

TEST_F(Receiving, OnlyAFewFilesAtOnce) {
  // Each announces 100 bytes and gets none, so all stay open at once.
  for (std::uint32_t id = 1; id <= files::MAX_RECEIVING; ++id)
    ASSERT_TRUE(files::start_receive(transfers, id, "open.bin", 100, std::nullopt)) << id;
  const std::uint32_t extra = files::MAX_RECEIVING + 1;
  CaptureStderr();
  EXPECT_EQ(files::start_receive(transfers, extra, "extra.bin", 1, std::nullopt),
            std::unexpected(textfmt::format(files::TOO_MANY_RECEIVING, files::MAX_RECEIVING)));
  // A refused start makes no file.
  EXPECT_FALSE(std::filesystem::exists(received() / "extra.bin"));
  // An id still open starts afresh in its place; a finished one makes room.
  EXPECT_TRUE(files::start_receive(transfers, 1, "again.bin", 0, std::nullopt));
  ASSERT_TRUE(files::finish_receive(transfers, 1));
  // Restarting id 1 replaced its own slot, so it was accepted even at the limit; finishing it
  // freed room for extra.
  EXPECT_TRUE(files::start_receive(transfers, extra, "extra.bin", 1, std::nullopt));
  GetCapturedStderr();
  // ids 2 to MAX_RECEIVING plus extra fill the table again.
  EXPECT_EQ(transfers.size(), files::MAX_RECEIVING);
}

TEST_F(Receiving, ATargetFolderIsUsedOnlyWhenItExists) {
  auto chosen = root.path() / "chosen";
  std::filesystem::create_directory(chosen);
  struct Row {
    std::optional<std::string> target;
    std::filesystem::path folder;
  } rows[] = {
      {testenv::utf8(chosen), chosen},
      {testenv::utf8(root.path() / "missing"), received()},
      {std::string(), received()},
      {std::nullopt, received()},
  };
  // An existing target is used. A missing one, an empty string and none all fall back to
  // received(), and the missing folder is never made.
  std::uint32_t id = 0;
  for (const auto& row : rows) {
    auto path = files::start_receive(transfers, ++id, "t.txt", 0, row.target);
    ASSERT_TRUE(path);
    EXPECT_EQ(testenv::from_utf8(*path).parent_path(), row.folder) << row.target.value_or("(none)");
    // Finished, so the next row is not one too many open at once.
    ASSERT_TRUE(files::finish_receive(transfers, id));
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "missing"));
}

// A reused id used to replace the open transfer and leave its partial file behind.
TEST_F(Receiving, ASecondStartWithTheSameIdDeletesTheFirstPartialFile) {
  auto first = files::start_receive(transfers, 5, "first.bin", 10, std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_TRUE(files::receive_chunk(transfers, 5, bytes_of("01234")));
  CaptureStderr();
  auto second = files::start_receive(transfers, 5, "second.bin", 3, std::nullopt);
  auto log = GetCapturedStderr();
  ASSERT_TRUE(second);
  EXPECT_THAT(log, HasSubstr("file transfer #5: failed, removing partial file " + *first));
  // The old file is removed before the new transfer is logged as receiving.
  EXPECT_LT(log.find("removing partial file"), log.find("receiving second.bin"));
  EXPECT_FALSE(std::filesystem::exists(testenv::from_utf8(*first)));
  ASSERT_TRUE(files::receive_chunk(transfers, 5, bytes_of("abc")));
  EXPECT_EQ(files::finish_receive(transfers, 5), *second);
  EXPECT_EQ(testenv::read_bytes(*second), "abc");
}

TEST_F(Receiving, AbortAllDeletesEveryPartialFile) {
  std::vector<std::string> paths;
  // Three transfers are left open with part of their bytes.
  for (std::uint32_t id : {4u, 8u, 15u}) {
    auto path = files::start_receive(transfers, id, "part.bin", 100, std::nullopt);
    ASSERT_TRUE(path);
    ASSERT_TRUE(files::receive_chunk(transfers, id, bytes_of("x")));
    paths.push_back(*path);
  }
  CaptureStderr();
  files::abort_all(transfers);
  auto log = GetCapturedStderr();
  EXPECT_TRUE(transfers.empty());
  for (const auto& path : paths) {
    EXPECT_FALSE(std::filesystem::exists(testenv::from_utf8(path))) << path;
    EXPECT_THAT(log, HasSubstr("removing partial file " + path));
  }
}

// The received folder moved away while a file arrives, and another file put at the old path: the
// end of the transfer deletes the file it made, never the one its path names now. (In the
// service's worker the end runs with the system's rights, and the folder is the user's.)
TEST_F(Receiving, AnEndedTransferDeletesTheFileItMadeNotWhatItsPathNamesNow) {
  struct Row {
    const char* what;
    std::function<void(files::Transfers&, std::uint32_t)> end;
  } rows[] = {
      {"incomplete", [](auto& open, auto id) { EXPECT_FALSE(files::finish_receive(open, id)); }},
      {"aborted", [](auto& open, auto id) { files::abort_receive(open, id); }},
      {"session ended", [](auto& open, auto) { files::abort_all(open); }},
  };
  std::uint32_t id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts partial.bin again: the previous row removed the other file, so the name is
    // not numbered.
    auto path = files::start_receive(transfers, ++id, "partial.bin", 10, std::nullopt);
    ASSERT_TRUE(path) << path.error();
    ASSERT_TRUE(files::receive_chunk(transfers, id, bytes_of("01234")));
    auto moved = root.path() / ("moved " + std::to_string(id));
    // After this the path names a new file in a new folder, while the open transfer's file sits
    // under moved.
    std::filesystem::rename(received(), moved);
    std::filesystem::create_directories(received());
    testenv::write_bytes(testenv::from_utf8(*path), "someone else's");
    row.end(transfers, id);
    // Whichever end is used must leave the new file at the path untouched.
    EXPECT_EQ(testenv::read_bytes(testenv::from_utf8(*path)), "someone else's");
    // Wine deletes a file marked on its handle only while it is still at the path it was opened by.
    if (!testenv::under_wine()) {
      EXPECT_FALSE(std::filesystem::exists(moved / "partial.bin"));
    }
    std::filesystem::remove(testenv::from_utf8(*path));
  }
  // All three ways of ending leave no transfer open.
  EXPECT_TRUE(transfers.empty());
}

// However a name is built, the file lands in the received folder and nothing appears elsewhere.
TEST_F(Receiving, NoNameReachesOutsideTheFolder) {
  // Made beforehand, so root holds exactly this folder plus what the starts create.
  std::filesystem::create_directories(received());
  const char* names[] = {"../../x",     "..\\..\\x",    "C:\\x",      "\\\\server\\share\\x",
                         "/etc/passwd", "x.txt:stream", "trail. . .", "CON",
                         "nul.txt",     "..",           "",           " ",
                         "a/../../b"};
  std::uint32_t id = 0;
  for (const char* name : names) {
    auto path = files::start_receive(transfers, ++id, name, 0, std::nullopt);
    ASSERT_TRUE(path) << name << ": " << path.error();
    // Each name, however built, ends up directly in received().
    EXPECT_EQ(testenv::from_utf8(*path).parent_path(), received()) << name;
    ASSERT_TRUE(files::finish_receive(transfers, id)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(testenv::from_utf8(*path))) << name;
  }
  // One folder plus one file per name, so no start made anything elsewhere under root. Names that
  // clean to the same text are numbered apart.
  EXPECT_EQ(files_in(root.path()), 1 + std::size(names));
}

TEST_F(Receiving, ALinkInTheFolderIsNeverWrittenThrough) {
  std::filesystem::create_directories(received());
  auto victim = root.path() / "victim.txt";
  std::error_code failed;
  // A link named a.txt points at victim.txt, which does not exist yet.
  std::filesystem::create_symlink(victim, received() / "a.txt", failed);
  if (failed) GTEST_SKIP() << "no symbolic links here: " << failed.message();
  auto path = files::start_receive(transfers, 1, "a.txt", 0, std::nullopt);
  ASSERT_TRUE(path);
  // The name held by the link counts as taken, so the file is numbered; victim.txt must still not
  // exist.
  EXPECT_EQ(*path, testenv::utf8(received() / "a (1).txt"));
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(ReceivedFolder, TheSettingThenDownloadsThenHomeThenHere) {
  files::set_received_folder("/somewhere/else");
  // A set folder is used as given.
  EXPECT_EQ(files::received_folder(), "/somewhere/else");
  files::set_received_folder(std::nullopt);
  // Natively the known folders come from HOME; on Windows they are the shell's.
  auto folder = files::received_folder();
  EXPECT_THAT(folder, testing::EndsWith("Quorvane Received"));
  // Without a setting the folder ends in a fixed name and is not that bare name, so it lies under
  // some other folder.
  EXPECT_NE(folder, "Quorvane Received");
}

// The host's side of a download, with the test in the place of the connection's sender thread.
class Sending : public Receiving {
 protected:
  // make_queues gives the sending Outbox and the receiving queues. The queues sit in an optional
  // so a test can reset them to close the connection.
  Sending() {
    auto [out, in] = conn::make_queues();
    outbox = std::move(out);
    queues.emplace(std::move(in));
  }
  // Joins a sender thread that a test left running after an early return.
  ~Sending() override {
    if (thread.joinable()) thread.join();
  }
  void start(std::uint32_t id, const std::string& path) {
    // done is atomic because the test reads it while the thread runs. result is read only after
    // join.
    thread = std::thread([this, id, path] {
      result = files::send_file(outbox, id, path, std::nullopt);
      done = true;
    });
  }
  BulkItem take() {
    // Waits up to 5 s. Throwing turns a stalled sender into a test failure rather than a hang.
    auto item = queues->bulk.recv_for(5s);
    if (!item) throw std::runtime_error("nothing arrived on the bulk queue");
    return std::move(*item);
  }
  // The next message, as if it had been written.
  Message next() {
    auto item = take();
    // Marking the item written stands for the connection having sent it.
    // AnEndThatIsNeverWrittenIsNoSuccess shows send_file counts a transfer as sent only once its
    // FileEnd is marked.
    item.written.send(std::monostate{});
    return std::move(item.message);
  }
  // Takes bulk messages until the transfer's end and hands each to the receiving side.
  std::vector<Message> take_all() {
    std::vector<Message> taken;
    // Stops at FileEnd; the join then makes result final before anyone reads it.
    do taken.push_back(next());
    while (!std::holds_alternative<Message::FileEnd>(taken.back().value));
    thread.join();
    return taken;
  }
  Outbox outbox;
  std::optional<OutboxQueues> queues;
  std::thread thread;
  std::atomic<bool> done{false};
  files::Outcome<void> result = std::unexpected(std::string("not run"));
};

TEST_F(Sending, AFileSentComesBackByteIdentical) {
  auto source = root.path() / "source.bin";
  // 3 * 65536 + 1 = 196609 bytes gives three full chunks and a one-byte chunk, and logs as 192.0
  // KB.
  auto content = pattern(3 * files::CHUNK_SIZE + 1);
  testenv::write_bytes(source, content);
  CaptureStderr();
  start(11, testenv::utf8(source));
  auto messages = take_all();
  ASSERT_TRUE(result) << result.error();
  std::vector<std::size_t> sizes;
  std::optional<Message::FileResult> answer;
  for (const auto& message : messages) {
    if (auto* chunk = std::get_if<Message::FileChunk>(&message.value)) sizes.push_back(chunk->data.size());
    // Only the FileEnd produces an answer, so the last answer kept is the final one.
    answer = deliver(message);
  }
  auto log = GetCapturedStderr();
  auto* start = std::get_if<Message::FileStart>(&messages.front().value);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->name, "source.bin");
  EXPECT_EQ(start->size, content.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 65536, 1}));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  // The answer's text is the received file's path.
  EXPECT_EQ(testenv::read_bytes(testenv::from_utf8(answer->text)), content);
  EXPECT_THAT(log, HasSubstr("file transfer #11: sending " + testenv::utf8(source) + " (192.0 KB)"));
  EXPECT_THAT(log, HasSubstr("file transfer #11: sent 192.0 KB in "));
}

TEST_F(Sending, ChunksKeepTheirOrderWhileTheBulkQueueIsFull) {
  auto source = root.path() / "big.bin";
  constexpr std::size_t CHUNKS = 40;
  auto content = pattern(CHUNKS * files::CHUNK_SIZE);
  testenv::write_bytes(source, content);
  CaptureStderr();
  start(3, testenv::utf8(source));
  // Sixteen wait on the queue and the sender blocks for room.
  std::this_thread::sleep_for(200ms);
  // The sender has not finished, so it is waiting for room in the full queue.
  EXPECT_FALSE(done);
  std::string joined;
  std::size_t chunks = 0;
  auto first = next();
  EXPECT_TRUE(std::holds_alternative<Message::FileStart>(first.value));
  for (;;) {
    auto message = next();
    if (std::holds_alternative<Message::FileEnd>(message.value)) break;
    auto* chunk = std::get_if<Message::FileChunk>(&message.value);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->id, 3u);
    joined.append(chunk->data.begin(), chunk->data.end());
    ++chunks;
    // Taken slowly, so the sender refills the queue after every message.
    if (chunks % 8 == 0) std::this_thread::sleep_for(10ms);
  }
  thread.join();
  GetCapturedStderr();
  EXPECT_TRUE(result);
  EXPECT_EQ(chunks, CHUNKS);
  // EXPECT_TRUE reports only false on failure, rather than printing two strings of 40 chunks each.
  EXPECT_TRUE(joined == content);
}

TEST_F(Sending, FoldersAndMissingPathsAreRefused) {
  // Called on the test thread: a refusal returns before anything is queued, as the try_recv below
  // confirms.
  auto outcome = files::send_file(outbox, 1, root.utf8(), std::nullopt);
  EXPECT_EQ(outcome, std::unexpected(std::string(files::FOLDER_REFUSED)));
  auto missing = testenv::utf8(root.path() / "missing.txt");
  outcome = files::send_file(outbox, 2, missing, std::nullopt);
  ASSERT_FALSE(outcome);
  // The error starts with the path and goes on with the system's message.
  EXPECT_THAT(outcome.error(), StartsWith("can't read " + missing + ": "));
  EXPECT_FALSE(queues->bulk.try_recv());
}

TEST_F(Sending, AnEndThatIsNeverWrittenIsNoSuccess) {
  auto source = root.path() / "small.bin";
  testenv::write_bytes(source, pattern(10));
  CaptureStderr();
  start(5, testenv::utf8(source));
  EXPECT_TRUE(std::holds_alternative<Message::FileStart>(next().value));
  EXPECT_TRUE(std::holds_alternative<Message::FileChunk>(next().value));
  auto end = take();
  EXPECT_TRUE(std::holds_alternative<Message::FileEnd>(end.message.value));
  // The connection drops with the end still queued: the sender thread goes, and the end with it.
  queues.reset();
  end = BulkItem{};
  thread.join();
  auto log = GetCapturedStderr();
  EXPECT_EQ(result, std::unexpected(std::string(files::CONNECTION_CLOSED)));
  EXPECT_THAT(log, testing::Not(HasSubstr("file transfer #5: sent")));
}

TEST_F(Sending, AConnectionThatClosesEndsTheDownload) {
  auto source = root.path() / "big.bin";
  testenv::write_bytes(source, pattern(40 * files::CHUNK_SIZE));
  CaptureStderr();
  start(4, testenv::utf8(source));
  // Gives the sender time to fill the queue and block waiting for room.
  std::this_thread::sleep_for(100ms);
  // The sender thread ends: its receiving ends go, and the blocked download wakes.
  queues.reset();
  thread.join();
  GetCapturedStderr();
  EXPECT_EQ(result, std::unexpected(std::string(files::CONNECTION_CLOSED)));
}

}  // namespace
