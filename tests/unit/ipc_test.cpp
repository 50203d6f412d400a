// The local IPC between the service's worker and its window: the ticket, the key line, the line
// reader, one served connection over loopback, the worker's accepting loop, the window's check of
// who listens, and the whole road from the worker's listener through the ticket to the window's
// client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/client.h"
#include "ipc/lines.h"
#include "ipc/listener_owner.h"
#include "ipc/peer_check.h"
#include "ipc/server.h"
#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "log_capture.h"
#include "logging/flood.h"
#include "loopback_pair.h"
#include "memory_stream.h"
#include "platform/filesys.h"
#include "platform/threads.h"
#include "service/env_folders.h"
#include "state/state.h"
#include "sync/guarded.h"
#include "test_data.h"
#include "testenv.h"
#include "viewjson/viewjson.h"

namespace {

using namespace std::chrono_literals;
using testenv::eventually;

const std::string KEY = "00112233445566778899aabbccddeeff0011223344556677";

using test_data::bytes_of;

bool has_message(testenv::LogCapture& log, const std::string& level, const std::string& start) {
  return std::ranges::any_of(log.lines(), [&](const testenv::LogLine& line) {
    return line.level == level && line.message.starts_with(start);
  });
}

int count_messages(testenv::LogCapture& log, const std::string& message) {
  return static_cast<int>(
      std::ranges::count_if(log.lines(), [&](const testenv::LogLine& line) { return line.message == message; }));
}

// The lines a gate for refusals writes, each as its level and message.
struct GateLines {
  using Line = std::pair<std::string, std::string>;
  std::shared_ptr<Guarded<std::vector<Line>>> lines = std::make_shared<Guarded<std::vector<Line>>>();
  std::shared_ptr<applog::FloodGate> gate =
      std::make_shared<applog::FloodGate>([lines = lines](std::string_view level, std::string_view message) {
        lines->lock()->emplace_back(level, message);
      });

  std::vector<Line> all() const { return *lines->lock(); }
  long count(const Line& line) const { return std::ranges::count(all(), line); }
  // The lines the summaries of line stand for, each summary checked word for word.
  std::uint64_t summarised(const Line& line) const {
    const std::string start = line.second + " \u2026 and ";
    std::uint64_t total = 0;
    for (const auto& [level, message] : all()) {
      if (!message.starts_with(start)) continue;
      const std::uint64_t more = std::stoull(message.substr(start.size()));
      EXPECT_EQ(level, line.first);
      EXPECT_EQ(message, start + std::to_string(more) + " more like it");
      total += more;
    }
    return total;
  }
};

// The system's answers about the far end of the window's connection, as a test sets them: process 7
// runs the installed program as LocalSystem, as does the service's process 5, unless told otherwise.
struct FakeOwners final : ipc::OwnerQueries {
  static constexpr service::FileIdentity INSTALLED{0x1234, 77};
  static constexpr const char* SYSTEM = "S-1-5-18";
  static constexpr const char* OWN = "S-1-5-21-1-2-3-1001";

  // One answer for each look at the table; the last one stays.
  std::vector<std::optional<ipc::FarEnd>> far_ends{ipc::FarEnd{7}};
  std::map<std::uint32_t, std::string> users{{5, SYSTEM}, {7, SYSTEM}};
  std::optional<std::uint32_t> service = 5;
  std::map<std::uint32_t, service::FileIdentity> programs{{7, INSTALLED}};
  std::optional<service::FileIdentity> installed = INSTALLED;
  int looks = 0;

  std::optional<ipc::FarEnd> far_end(ipc::TcpEnd, ipc::TcpEnd) override {
    const std::size_t look = static_cast<std::size_t>(looks++);
    return far_ends.at(std::min(look, far_ends.size() - 1));
  }
  std::optional<std::string> user_of(std::uint32_t pid) override {
    auto found = users.find(pid);
    return found == users.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::uint32_t> service_process() override { return service; }
  std::optional<service::FileIdentity> program_of(std::uint32_t pid) override {
    auto found = programs.find(pid);
    return found == programs.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<service::FileIdentity> installed_program() override { return installed; }
};

// The system's answers about the program at the far end of a connection the worker accepted, as a
// test sets them: process 9 runs as the signed-in user at medium integrity, unless told otherwise.
// It keeps the ends it was asked about.
struct FakePeers final : ipc::PeerQueries {
  static constexpr const char* SIGNED_IN = "S-1-5-21-1-2-3-1001";

  std::optional<ipc::FarEnd> far{ipc::FarEnd{9}};
  std::map<std::uint32_t, std::string> users{{9, SIGNED_IN}};
  std::map<std::uint32_t, std::uint32_t> integrity{{9, ipc::MEDIUM_INTEGRITY}};
  std::optional<std::string> signed_in = SIGNED_IN;
  std::vector<std::pair<ipc::TcpEnd, ipc::TcpEnd>> asked;

  std::optional<ipc::FarEnd> far_end(ipc::TcpEnd own, ipc::TcpEnd peer) override {
    asked.emplace_back(own, peer);
    return far;
  }
  std::optional<std::string> user_of(std::uint32_t pid) override {
    auto found = users.find(pid);
    return found == users.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::uint32_t> integrity_of(std::uint32_t pid) override {
    auto found = integrity.find(pid);
    return found == integrity.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::string> signed_in_user() override { return signed_in; }
};

// A client whose listener check the test decides.
std::shared_ptr<ipc::IpcClient> client_with(std::shared_ptr<ipc::OwnerQueries> owners) {
  auto client = std::make_shared<ipc::IpcClient>();
  client->owner_queries = std::move(owners);
  return client;
}

// As start_client does, for a client the test made.
void start_thread(const std::shared_ptr<ipc::IpcClient>& client) {
  auto thread = threads::spawn("ipc-client", [client] { ipc::client_thread(client); });
  ASSERT_TRUE(thread);
  thread->detach();
}

// ---- the ticket ----

TEST(IpcTicket, IsCompactJsonWithTheMembersInOrder) {
  EXPECT_EQ(ipc::ticket_json(50123, KEY), R"({"port":50123,"key":")" + KEY + R"("})");
  EXPECT_EQ(ipc::ticket_json(0, ""), R"({"port":0,"key":""})");
}

TEST(IpcTicket, KeysAre48LowercaseHexDigitsAndFreshEachTime) {
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) keys.push_back(ipc::make_key());
  for (const std::string& key : keys) {
    ASSERT_EQ(key.size(), 48u) << key;
    EXPECT_TRUE(std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << key;
  }
  std::ranges::sort(keys);
  EXPECT_EQ(std::ranges::unique(keys).begin(), keys.end());
}

TEST(IpcTicket, ReaderTakesOneObjectAndRefusesWhatIsNotATicket) {
  struct Row {
    const char* text;
    std::string expected;  // "port key" or the start of the error text
  };
  const Row rows[] = {
      {R"({"port":50123,"key":"abc"})", "50123 abc"},
      {R"( {"key":"abc","port":1} )"
       "\n",
       "1 abc"},
      {R"({"port":65535,"key":"abc","comment":[1,{"x":null}]})", "65535 abc"},
      {R"({"port":65536,"key":"abc"})", "invalid value: integer `65536`"},
      {R"({"port":-1,"key":"abc"})", "invalid value: integer `-1`"},
      {R"({"key":"abc"})", "missing field `port`"},
      {R"({"port":1})", "missing field `key`"},
      {R"({"port":1,"port":2,"key":"abc"})", "duplicate field `port`"},
      {R"({"port":1,"key":"abc"}x)", "trailing characters"},
      {R"({"port":1,"key":"abc"}{})", "trailing characters"},
      {"", "EOF while parsing a value"},
      {R"({"port":"1","key":"abc"})", "invalid type: string \"1\""},
  };
  for (const Row& row : rows) {
    auto ticket = ipc::read_ticket(row.text);
    std::string got = ticket ? std::to_string(ticket->port) + " " + ticket->key : ticket.error();
    EXPECT_TRUE(got.starts_with(row.expected)) << row.text << " gave " << got;
  }
}

TEST(IpcTicket, AccessRightsAndPathFollowTheSession) {
  // Below medium integrity the user's own programs may neither read nor write it.
  EXPECT_EQ(ipc::ticket_sddl("S-1-5-21-1-2-3-1001"),
            "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)S:(ML;;NWNR;;;ME)");
  const std::string folder = filesys::join(service::machine_data_dir(), "ipc");
  EXPECT_EQ(ipc::ticket_path(7), filesys::join(folder, "session-7.json"));
  EXPECT_EQ(ipc::ticket_path(4294967295u), filesys::join(folder, "session-4294967295.json"));
}

// The machine data folder inside a fresh folder: the ticket lands in <folder>/Quorvane/ipc.
class MachineFolder {
 public:
  std::string ticket() const { return ipc::ticket_path(ipc::ticket_file::own_session_id()); }

 private:
  testenv::TempFolder folder_;
  // With a separator at its end, the data folder is joined as on Windows on both platforms.
  testenv::ScopedVar program_data_{"ProgramData", folder_.utf8() + "/"};
};

TEST(IpcTicket, IsWrittenOncePerSignedInUser) {
  MachineFolder machine;
  const std::uint32_t session = ipc::ticket_file::own_session_id();
  const std::string json = ipc::ticket_json(4242, KEY);
  testenv::LogCapture log;

  auto sid = ipc::write_ticket(session, json, "");
  ASSERT_TRUE(sid);
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(machine.ticket())), json);
  auto read = ipc::ticket_file::read_trusted(machine.ticket());
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, json);

  // The same user still signed in: a ticket deleted by someone else stays deleted.
  std::filesystem::remove(filesys::to_path(machine.ticket()));
  EXPECT_FALSE(ipc::write_ticket(session, json, *sid));
  EXPECT_FALSE(std::filesystem::exists(filesys::to_path(machine.ticket())));

  // Another user: written afresh, over an older ticket.
  testenv::write_bytes(filesys::to_path(machine.ticket()), R"({"port":1,"key":"old and longer than the new one"})");
  EXPECT_EQ(ipc::write_ticket(session, json, "someone else"), sid);
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(machine.ticket())), json);

  EXPECT_EQ(count_messages(log, "ipc: ticket written for the signed-in user (session " + std::to_string(session) + ")"),
            2);
}

// ---- the key line ----

TEST(IpcKey, OnlyTheKeyItselfWithWhiteSpaceAroundIsAccepted) {
  std::string wrong_digit = KEY;
  wrong_digit[47] = '8';
  std::string upper = KEY;
  std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  struct Row {
    std::string line;
    bool accepted;
  };
  const Row rows[] = {
      {KEY, true},
      {KEY + "\r", true},
      {"  " + KEY + " \t", true},
      {"\u3000" + KEY, true},  // Unicode white space counts too
      {wrong_digit, false},
      {upper, false},
      {KEY + " more", false},
      {KEY.substr(0, 47), false},
      {KEY + "0", false},
      {"", false},
      {"   ", false},
  };
  for (const Row& row : rows) EXPECT_EQ(ipc::key_matches(row.line, KEY), row.accepted) << row.line;
  // An empty key admits nobody, not even an empty line.
  EXPECT_FALSE(ipc::key_matches("", ""));
}

// ---- lines ----

TEST(IpcLines, EndAtLineFeedsAndAtTheEndOfTheStream) {
  const std::string longer(20000, 'x');  // more than two of the reader's buffers
  std::string input = "first\nsecond\r\n\n" + longer + "\nlast without end";
  MemoryStream stream(std::vector<std::uint8_t>(input.begin(), input.end()), 1000);
  ipc::LineReader reader(stream);
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next(65536);
    ASSERT_TRUE(line) << line.error().text;
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", longer, "last without end"}));
}

TEST(IpcLines, RefuseBytesThatAreNotUtf8AndLinesOverTheLimit) {
  struct Row {
    std::string input;
    std::size_t limit;
    std::string error;  // empty: the first line reads
  };
  const Row rows[] = {
      {"ok\xc3\xa9\n", 100, ""},
      {"bad\xff\n", 100, "stream did not contain valid UTF-8"},
      {"cut\xc3", 100, "stream did not contain valid UTF-8"},
      {std::string(10, 'a') + "\r\n", 10, ""},
      {std::string(11, 'a') + "\n", 10, "line too long"},
      {std::string(100000, 'a'), 10, "line too long"},
  };
  for (const Row& row : rows) {
    MemoryStream stream(std::vector<std::uint8_t>(row.input.begin(), row.input.end()));
    ipc::LineReader reader(stream);
    auto line = reader.next(row.limit);
    if (row.error.empty()) {
      EXPECT_TRUE(line && *line) << row.input;
    } else {
      ASSERT_FALSE(line) << row.input;
      EXPECT_EQ(line.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(line.error().text, row.error);
    }
  }
}

// ---- one connection ----

// The window's end of one connection, whose other end the worker serves on a thread of its own.
class IpcConnection : public ::testing::Test {
 protected:
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<session::HostState> state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  net::TcpSocket window;
  std::unique_ptr<ipc::LineReader> reader;
  std::thread served;
  std::atomic<bool> served_done{false};

  virtual ipc::KeyWait key_wait() { return {}; }

  void SetUp() override {
    auto pair = loopback_pair::make_pair();
    ASSERT_TRUE(pair) << pair.error().text;
    window = std::move(pair->first);
    reader = std::make_unique<ipc::LineReader>(window);
    served = std::thread([this, socket = std::move(pair->second), wait = key_wait()]() mutable {
      ipc::serve_connection(std::move(socket), state, KEY, std::move(wait));
      served_done = true;
    });
  }
  void TearDown() override { finish(); }

  // The window goes away; the worker's side ends its connection.
  void finish() {
    window.shutdown_both();
    if (served.joinable()) served.join();
  }

  void send(std::string_view text) { ASSERT_TRUE(stream::write_all(window, bytes_of(text))); }

  std::optional<HostView> next_view() {
    (void)window.set_read_timeout(10s);
    auto line = reader->next(ipc::MAX_MESSAGE_LINE_BYTES);
    if (!line || !*line) return std::nullopt;
    auto view = viewjson::read_host_view(**line);
    if (!view) ADD_FAILURE() << "not a view: " << view.error();
    return view ? std::optional(*view) : std::nullopt;
  }

  // True when the worker ended the connection within 10 s (views that still come are read past).
  bool ended() {
    (void)window.set_read_timeout(10s);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      auto line = reader->next(ipc::MAX_MESSAGE_LINE_BYTES);
      if (!line) return line.error().kind != ErrorKind::TimedOut;
      if (!*line) return true;
    }
    return false;
  }

  std::string code() { return *state->access_code.lock(); }

  std::optional<HostView> view_where(const std::function<bool(const HostView&)>& check) {
    for (int i = 0; i < 40; ++i) {
      auto view = next_view();
      if (!view) return std::nullopt;
      if (check(*view)) return view;
    }
    return std::nullopt;
  }
};

TEST_F(IpcConnection, TheKeyAdmitsAndViewsFollowEvery250Ms) {
  testenv::LogCapture log;
  send(KEY + "\r\n");
  auto first = next_view();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->access_code, code());
  EXPECT_EQ(first->device_id, "123456789");
  // Without any command the views keep coming.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(next_view());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4 * ipc::VIEW_EVERY - 50ms);
  finish();
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: Quorvane Host window connected"));
  EXPECT_EQ(count_messages(log, "ipc: Quorvane Host window disconnected"), 1);
}

TEST_F(IpcConnection, ABadCommandIsSkippedAndTheNextOneExecuted) {
  testenv::LogCapture log;
  // The first command right behind the key, in the same write.
  send(KEY + "\nnot json\n{\"No\\nSuch\":1}\n\"NewCode\"\n");
  const std::string before = code();
  auto changed = view_where([&](const HostView& view) { return view.access_code != before; });
  ASSERT_TRUE(changed) << "the code never changed";
  EXPECT_EQ(changed->access_code, code());
  // Still connected: another command works.
  send("\"NewCode\"\n");
  const std::string second = changed->access_code;
  EXPECT_TRUE(view_where([&](const HostView& view) { return view.access_code != second; }));
  finish();
  std::vector<std::string> bad;
  for (const testenv::LogLine& line : log.lines())
    if (line.level == "WARN " && line.message.starts_with("ipc: bad command: ")) bad.push_back(line.message);
  ASSERT_EQ(bad.size(), 2u);
  // The parser's text quotes the window's line, but never as a line break of the log's own.
  EXPECT_NE(bad[1].find("No\\nSuch"), std::string::npos) << bad[1];
  EXPECT_EQ(count_messages(log, "ipc: Quorvane Host window disconnected"), 1);
}

TEST_F(IpcConnection, ALineThatIsNotUtf8EndsTheConnectionViewsIncluded) {
  testenv::LogCapture log;
  send(KEY + "\n");
  ASSERT_TRUE(next_view());
  send("\"NewCode\xff\"\n");
  EXPECT_TRUE(ended());
  served.join();
  EXPECT_EQ(count_messages(log, "ipc: Quorvane Host window disconnected"), 1);
}

TEST_F(IpcConnection, AWrongKeyIsRefused) {
  testenv::LogCapture log;
  send(KEY.substr(0, 47) + "0\n");
  EXPECT_TRUE(ended());
  served.join();
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: a connection without the right key was refused"));
  EXPECT_FALSE(has_message(log, "INFO ", "ipc: Quorvane Host window connected"));
}

TEST_F(IpcConnection, AnEndlessKeyLineIsRefused) {
  testenv::LogCapture log;
  // Sent from a thread: the worker stops reading long before all of it is written.
  std::thread flood([this] { (void)stream::write_all(window, bytes_of(std::string(1 << 20, 'a'))); });
  EXPECT_TRUE(ended());
  window.shutdown_both();
  flood.join();
  served.join();
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: a connection without the right key was refused"));
}

// The product's 5 s are shortened here (the end-to-end test of the worker waits them out): after
// its first look, the clock the deadline is read from runs 4.7 s ahead.
class IpcQuietWindow : public IpcConnection {
 protected:
  ipc::KeyWait key_wait() override {
    auto first = std::make_shared<bool>(true);
    return {.clock =
                [first] {
                  const auto now = std::chrono::steady_clock::now();
                  return std::exchange(*first, false) ? now : now + (ipc::KEY_TIMEOUT - 300ms);
                },
            .place = {}};
  }
};

TEST_F(IpcQuietWindow, SilenceIsRefusedOnceTheWaitForTheKeyRunsOut) {
  testenv::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ended());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  served.join();
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: a connection without the right key was refused"));
}

// Any local program can connect with a wrong key as fast as it likes: after the first few lines of a
// second, the rest are one line with their count.
TEST(IpcRefusals, AFloodOfWrongKeysWritesTheFirstFewLinesAndThenTheirCount) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  GateLines written;
  for (int i = 0; i < 10; ++i) {
    auto pair = loopback_pair::make_pair();
    ASSERT_TRUE(pair) << pair.error().text;
    ASSERT_TRUE(stream::write_all(pair->first, bytes_of("not the key\n")));
    ipc::serve_connection(std::move(pair->second), state, KEY,
                          {.clock = std::chrono::steady_clock::now, .place = {}, .refusals = written.gate});
  }
  const GateLines::Line refused{"WARN ", "ipc: a connection without the right key was refused"};
  // Ten refusals over a slow second's end may give their count in two lines.
  EXPECT_TRUE(eventually([&] { return written.summarised(refused) >= 7; }, 10s));
  EXPECT_EQ(written.summarised(refused), 7u);
  EXPECT_EQ(written.count(refused), static_cast<long>(applog::FLOOD_BURST));
}

// ---- the window's check of who listens ----

// The window at 127.0.0.1:50001 holds a connection to the worker's port 40000.
constexpr ipc::TcpEnd WINDOW{ipc::LOOPBACK_ADDRESS, 50001};
constexpr ipc::TcpEnd WORKER{ipc::LOOPBACK_ADDRESS, 40000};

TEST(IpcListenerCheck, TheFarEndIsTheRowOfTheWorkersPortFacingTheWindowsOwn) {
  const ipc::TcpRow right{WORKER.address, WORKER.port, WINDOW.address, WINDOW.port, true, 7};
  const ipc::TcpRow untold{WORKER.address, WORKER.port, WINDOW.address, WINDOW.port, true, 0};
  const std::vector<ipc::TcpRow> decoys = {
      // The window's own row names the window.
      {WINDOW.address, WINDOW.port, WORKER.address, WORKER.port, true, 11},
      // Another client of the same port.
      {WORKER.address, WORKER.port, WINDOW.address, 50002, true, 9},
      // The same port numbers on another loopback address.
      {0x7f000002, WORKER.port, WINDOW.address, WINDOW.port, true, 9},
      {WORKER.address, WORKER.port, 0x7f000002, WINDOW.port, true, 9},
      // An earlier connection between the same ends, closing.
      {WORKER.address, WORKER.port, WINDOW.address, WINDOW.port, false, 0},
  };
  auto with = [&](const ipc::TcpRow& row) {
    std::vector<ipc::TcpRow> rows = decoys;
    rows.insert(rows.begin() + 2, row);
    return rows;
  };
  // Listeners as wine's table shows them: the worker's on 127.0.0.1, others on other ports or addresses.
  const ipc::TcpRow worker_listener{WORKER.address, WORKER.port, 0, 0, false, 7};
  const std::vector<ipc::TcpRow> listeners = {
      {WORKER.address, 40001, 0, 0, false, 9}, worker_listener, {0x7f000002, WORKER.port, 0, 0, false, 9}};
  struct Row {
    const char* name;
    std::vector<ipc::TcpRow> connections;
    std::vector<ipc::TcpRow> listeners;
    std::optional<std::uint32_t> pid;
  };
  const Row rows[] = {
      {"the right row among decoys", with(right), {}, 7},
      // Listeners matter only where the system does not name the connection's process.
      {"the right row over another listener", with(right), {{0, WORKER.port, 0, 0, false, 9}}, 7},
      {"only decoys", decoys, listeners, std::nullopt},
      {"empty tables", {}, {}, std::nullopt},
      {"untold, the one listener that takes it", with(untold), listeners, 7},
      {"untold, one listener on every address", with(untold), {{0, WORKER.port, 0, 0, false, 7}}, 7},
      {"untold, no listener", with(untold), {}, 0},
      {"untold, two listeners that could take it", with(untold),
       {worker_listener, {0, WORKER.port, 0, 0, false, 9}}, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ipc::far_process(row.connections, row.listeners, WINDOW, WORKER).pid, row.pid) << row.name;
}

TEST(IpcListenerCheck, OnlyTheInstalledProgramAsTheServicesOwnAccountPasses) {
  const service::FileIdentity copy{0x1234, 78};  // the same program, but another file
  const char* other = "S-1-5-21-1-2-3-1002";
  struct Row {
    const char* name;
    std::function<void(FakeOwners&)> change;
    std::string refused;  // empty: passes
  };
  const Row rows[] = {
      {"the worker as LocalSystem, like the service", [](FakeOwners&) {}, ""},
      {"under wine the service and the worker run as the user",
       [](FakeOwners& f) { f.users[5] = f.users[7] = FakeOwners::OWN; }, ""},
      {"a process of the window's user while the service is LocalSystem",
       [](FakeOwners& f) { f.users[7] = FakeOwners::OWN; }, "process 7 runs as another user (S-1-5-21-1-2-3-1001)"},
      {"another user", [&](FakeOwners& f) { f.users[7] = other; },
       "process 7 runs as another user (S-1-5-21-1-2-3-1002)"},
      {"table unreadable", [](FakeOwners& f) { f.far_ends = {std::nullopt}; },
       "the system's table of connections could not be read"},
      {"connection gone", [](FakeOwners& f) { f.far_ends = {ipc::FarEnd{}}; },
       "nobody holds the other end of the connection any more"},
      {"process never told", [](FakeOwners& f) { f.far_ends = {ipc::FarEnd{0}}; },
       "the system does not tell which process holds the other end"},
      {"user unknown", [](FakeOwners& f) { f.users.erase(7); }, "the user of process 7 is unknown"},
      {"service not running", [](FakeOwners& f) { f.service.reset(); }, "the Quorvane service's process is unknown"},
      {"service's user unknown", [](FakeOwners& f) { f.users.erase(5); },
       "the user of the service's process 5 is unknown"},
      {"program unknown", [](FakeOwners& f) { f.programs.clear(); }, "the program of process 7 is unknown"},
      {"a copy of the program", [&](FakeOwners& f) { f.programs[7] = copy; },
       "process 7 does not run the installed program"},
      {"nothing installed", [](FakeOwners& f) { f.installed.reset(); }, "the installed program cannot be read"},
  };
  for (const Row& row : rows) {
    FakeOwners owners;
    row.change(owners);
    auto checked = ipc::check_listener(owners, WINDOW, WORKER.port);
    EXPECT_EQ(checked ? "" : checked.error(), row.refused) << row.name;
  }
}

// The worker's clock moves on by a second at each look: at its first look the key line's time is
// set, at each later one a read begins.
class IpcSlowKey : public IpcConnection {
 protected:
  std::atomic<int> looks{0};
  ipc::KeyWait key_wait() override {
    const auto start = std::chrono::steady_clock::now();
    return {.clock = [this, start] { return start + std::chrono::seconds(looks++); }, .place = {}};
  }
};

TEST_F(IpcSlowKey, AKeyLineDrippingInByteByByteIsCutAtFiveSecondsInAll) {
  testenv::LogCapture log;
  const std::string line = KEY + "\n";
  std::size_t sent = 0;
  // One byte for each read, so each read is short and the bytes keep coming: only the whole line's
  // time can end it.
  for (; sent < line.size(); ++sent) {
    const int looked = static_cast<int>(sent) + 2;
    ASSERT_TRUE(eventually([&] { return looks >= looked || served_done; }, 10s));
    if (served_done) break;
    send(line.substr(sent, 1));
  }
  EXPECT_TRUE(ended());
  served.join();
  // Reads began at 1, 2, 3 and 4 seconds, each took a byte; at 5 seconds no time was left.
  EXPECT_EQ(looks.load(), 6);
  EXPECT_LT(sent, line.size());
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: a connection without the right key was refused"));
  EXPECT_FALSE(has_message(log, "INFO ", "ipc: Quorvane Host window connected"));
}

// ---- the worker's accepting loop ----

TEST(IpcAccept, AtMostFourConnectionsWaitForTheirKeyAndAKeyFreesAPlace) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  // The clock stands still: no waiting connection has had its time, so the newest is the one closed.
  const auto now = std::chrono::steady_clock::now();
  auto pending = std::make_shared<ipc::PendingKeys>(ipc::MAX_PENDING_KEYS, [now] { return now; });
  FakePeers peers;
  const auto no_pause = [](std::chrono::milliseconds) { ADD_FAILURE() << "an accept failed"; };
  testenv::LogCapture log;
  std::vector<net::TcpSocket> windows;
  auto connect_next = [&] {
    auto window = net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);
    ASSERT_TRUE(window);
    (void)window->set_read_timeout(10s);
    windows.push_back(std::move(*window));
    ipc::accept_next(*listener, peers, pending, state, KEY, no_pause, std::make_shared<applog::FloodGate>());
  };
  for (int i = 0; i < ipc::MAX_PENDING_KEYS; ++i) connect_next();
  EXPECT_EQ(pending->count(), ipc::MAX_PENDING_KEYS);

  // One more is closed at once, without a thread.
  connect_next();
  std::array<std::uint8_t, 16> buffer{};
  auto closed = windows.back().read_some(buffer);
  EXPECT_TRUE(!closed || *closed == 0) << "the fifth connection was served";
  EXPECT_EQ(pending->count(), ipc::MAX_PENDING_KEYS);

  // A window that proves the key leaves its place to the next connection.
  ASSERT_TRUE(stream::write_all(windows[0], bytes_of(KEY + "\n")));
  ipc::LineReader first(windows[0]);
  auto view = first.next(ipc::MAX_MESSAGE_LINE_BYTES);
  ASSERT_TRUE(view && *view) << "no view after the key";
  EXPECT_EQ(pending->count(), ipc::MAX_PENDING_KEYS - 1);
  connect_next();
  EXPECT_EQ(pending->count(), ipc::MAX_PENDING_KEYS);

  // Windows that go away give their places back.
  for (net::TcpSocket& window : windows) window.shutdown_both();
  EXPECT_TRUE(eventually([&] { return pending->count() == 0; }, 10s));
  EXPECT_EQ(count_messages(log, "ipc: a connection was closed: 4 others have not sent the key yet"), 1);
}

TEST(IpcAccept, AFloodOfConnectionsWhileTheFourPlacesAreTakenWritesAFewLinesAndThenTheirCount) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  auto pending = std::make_shared<ipc::PendingKeys>(ipc::MAX_PENDING_KEYS);
  const auto no_pause = [](std::chrono::milliseconds) { ADD_FAILURE() << "an accept failed"; };
  GateLines written;
  FakePeers peers;
  std::vector<net::TcpSocket> windows;
  for (int i = 0; i < ipc::MAX_PENDING_KEYS + 10; ++i) {
    auto window = net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);
    ASSERT_TRUE(window);
    windows.push_back(std::move(*window));
    ipc::accept_next(*listener, peers, pending, state, KEY, no_pause, written.gate);
  }
  const GateLines::Line closed{"DEBUG", "ipc: a connection was closed: 4 others have not sent the key yet"};
  EXPECT_TRUE(eventually([&] { return written.summarised(closed) >= 7; }, 10s));
  EXPECT_EQ(written.summarised(closed), 7u);
  EXPECT_EQ(written.count(closed), static_cast<long>(applog::FLOOD_BURST));
  for (net::TcpSocket& window : windows) window.shutdown_both();
  EXPECT_TRUE(eventually([&] { return pending->count() == 0; }, 10s));
}

// Shuts down nothing but remembers that it was asked to.
struct Closer final : Stream {
  std::shared_ptr<std::atomic<bool>> shut = std::make_shared<std::atomic<bool>>(false);
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { return 0; }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override { return io_error(ErrorKind::Other, "no"); }
  void shutdown_both() override { *shut = true; }
};

TEST(IpcAccept, AFullCountClosesTheOldestThatHasHadItsTimeOrElseTheNewest) {
  auto now = std::chrono::steady_clock::now();
  ipc::PendingKeys pending(2, [&now] { return now; }, 1000ms);
  std::vector<std::shared_ptr<std::atomic<bool>>> shut;
  auto enter = [&] {
    auto closer = std::make_unique<Closer>();
    shut.push_back(closer->shut);
    return pending.enter(std::move(closer));
  };
  auto first = enter();
  now += 600ms;
  auto second = enter();
  ASSERT_TRUE(first.id && second.id);
  // Nobody has waited a second yet: the newcomer gets no place.
  now += 300ms;
  auto third = enter();
  EXPECT_FALSE(third.id);
  EXPECT_FALSE(third.closed_oldest);
  // Now the first has: it makes room, and its place is gone when its thread comes to leave.
  now += 100ms;
  auto fourth = enter();
  ASSERT_TRUE(fourth.id);
  EXPECT_TRUE(fourth.closed_oldest);
  EXPECT_TRUE(*shut[0]);
  EXPECT_FALSE(pending.leave(*first.id));
  // The second is the oldest now, but only 400 ms old.
  EXPECT_FALSE(enter().id);
  EXPECT_FALSE(*shut[1]);
  EXPECT_EQ(pending.count(), 2);
  // A connection that sends its key leaves its place, which the next one takes without closing any.
  EXPECT_TRUE(pending.leave(*second.id));
  auto sixth = enter();
  EXPECT_TRUE(sixth.id && !sixth.closed_oldest);
  EXPECT_EQ(pending.count(), 2);
  EXPECT_FALSE(*shut[1] || *shut[3] || *shut[5]);
}

// Four connections hold every place, each sending its key a byte at a time, more slowly than the
// key's deadline, and connecting again as soon as one is closed. A window that connects and sends
// its key at once still gets in: its arrival closes the oldest, and the reconnections that follow
// find every other place too young to close.
TEST(IpcAccept, FourConnectionsDrippingTheirKeysDoNotKeepTheWindowOut) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  // The places' clock moves only when the test says: the drippers have had their time when the
  // window comes, their reconnections have not.
  std::atomic<std::int64_t> offset_ms{0};
  const auto start = std::chrono::steady_clock::now();
  auto pending = std::make_shared<ipc::PendingKeys>(
      ipc::MAX_PENDING_KEYS, [&offset_ms, start] { return start + std::chrono::milliseconds(offset_ms.load()); });
  auto gate = std::make_shared<applog::FloodGate>();
  std::atomic<bool> stop{false};
  FakePeers peers;
  std::thread accepting([&] {
    while (!stop)
      ipc::accept_next(
          *listener, peers, pending, state, KEY, [](std::chrono::milliseconds) {}, gate);
  });
  testenv::LogCapture log;

  std::atomic<int> connections{0};
  std::vector<std::thread> drippers;
  for (int d = 0; d < ipc::MAX_PENDING_KEYS; ++d) {
    drippers.emplace_back([&] {
      const std::string wrong = std::string(48, 'f') + "\n";
      while (!stop) {
        auto socket = net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);
        if (!socket) continue;
        ++connections;
        // A reader that sees the close at once, so the next connection follows without delay.
        auto watching = socket->try_clone();
        if (!watching) continue;
        std::atomic<bool> closed{false};
        std::thread watcher([&] {
          std::array<std::uint8_t, 16> buffer{};
          while (!stop) {
            auto read = watching->read_some(buffer);
            if (!read || *read == 0) break;
          }
          closed = true;
        });
        for (std::size_t sent = 0; !closed && !stop && sent < wrong.size(); ++sent) {
          (void)stream::write_all(*socket, bytes_of(wrong.substr(sent, 1)));
          for (int i = 0; i < 20 && !closed && !stop; ++i) std::this_thread::sleep_for(10ms);
        }
        socket->shutdown_both();
        watcher.join();
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return pending->count() == ipc::MAX_PENDING_KEYS; }, 10s));
  offset_ms += 2000;

  auto window = net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(stream::write_all(*window, bytes_of(KEY + "\n")));
  (void)window->set_read_timeout(10s);
  ipc::LineReader reader(*window);
  auto view = reader.next(ipc::MAX_MESSAGE_LINE_BYTES);
  EXPECT_TRUE(view && *view && viewjson::read_host_view(**view)) << "the window was kept out";
  // The dripper closed for the window comes straight back, as a hostile program would.
  EXPECT_TRUE(eventually([&] { return connections.load() > ipc::MAX_PENDING_KEYS; }, 10s))
      << "no dripper connected again after the window's arrival closed one";

  stop = true;
  window->shutdown_both();
  (void)net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);  // wakes the accept
  accepting.join();
  for (std::thread& dripper : drippers) dripper.join();
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: Quorvane Host window connected"));
  EXPECT_TRUE(has_message(log, "DEBUG", "ipc: a connection was closed: 4 others have not sent the key yet"));
}

TEST(IpcAccept, AFailedAcceptPausesBeforeTheNextOne) {
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  auto pending = std::make_shared<ipc::PendingKeys>(ipc::MAX_PENDING_KEYS);
  net::TcpListener gone;  // holds no socket: every accept fails at once
  FakePeers peers;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 3; ++i)
    ipc::accept_next(
        gone, peers, pending, state, KEY, [&](std::chrono::milliseconds time) { pauses.push_back(time); },
        std::make_shared<applog::FloodGate>());
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, ipc::ACCEPT_PAUSE));
  EXPECT_EQ(pending->count(), 0);
}

// ---- whom the worker serves ----

TEST(IpcPeers, OnlyTheSignedInUsersOwnProgramsAtMediumIntegrityOrAboveAreServed) {
  constexpr std::uint32_t UNTRUSTED = 0, LOW = 0x1000, MEDIUM_PLUS = 0x2100, HIGH = 0x3000;
  struct Row {
    const char* what;
    std::function<void(FakePeers&)> set;
    std::string refusal;  // empty: served
  };
  const Row rows[] = {
      {"the signed-in user at medium", [](FakePeers&) {}, ""},
      {"the signed-in user at medium plus", [](FakePeers& p) { p.integrity[9] = MEDIUM_PLUS; }, ""},
      {"the signed-in user elevated", [](FakePeers& p) { p.integrity[9] = HIGH; }, ""},
      {"the signed-in user at low", [](FakePeers& p) { p.integrity[9] = LOW; },
       "the program at its other end runs below medium integrity"},
      {"the signed-in user, untrusted", [](FakePeers& p) { p.integrity[9] = UNTRUSTED; },
       "the program at its other end runs below medium integrity"},
      {"another user", [](FakePeers& p) { p.users[9] = "S-1-5-21-1-2-3-1002"; },
       "the program at its other end runs as another user"},
      {"another user, elevated",
       [](FakePeers& p) {
         p.users[9] = "S-1-5-21-1-2-3-1002";
         p.integrity[9] = HIGH;
       },
       "the program at its other end runs as another user"},
      {"SYSTEM: another service", [](FakePeers& p) { p.users[9] = "S-1-5-18"; },
       "the program at its other end runs as another user"},
      {"nobody signed in", [](FakePeers& p) { p.signed_in.reset(); },
       "nobody is signed in to the worker's session"},
      {"a user that cannot be told", [](FakePeers& p) { p.users.clear(); },
       "the user of the program at its other end is unknown"},
      {"a level that cannot be told", [](FakePeers& p) { p.integrity.clear(); },
       "the integrity level of the program at its other end is unknown"},
      {"gone from the table", [](FakePeers& p) { p.far = ipc::FarEnd{}; },
       "the connection is no longer in the system's table"},
      {"no table", [](FakePeers& p) { p.far.reset(); },
       "the system's table of connections could not be read"},
      // Wine names no connection's process: the key alone decides there, as it always did.
      {"a row without its process (wine)",
       [](FakePeers& p) {
         p.far = ipc::FarEnd{0};
         p.users.clear();
       },
       ""},
  };
  for (const Row& row : rows) {
    FakePeers peers;
    row.set(peers);
    auto checked = ipc::check_peer(peers, WORKER, WINDOW);
    EXPECT_EQ(checked ? "" : checked.error(), row.refusal) << row.what;
    // The connection is found by both its ends, the worker's own first.
    ASSERT_EQ(peers.asked.size(), 1u) << row.what;
    EXPECT_EQ(peers.asked[0].first.port, WORKER.port);
    EXPECT_EQ(peers.asked[0].second.port, WINDOW.port);
  }
}

// Another user's programs, and the signed-in user's own below medium integrity, are closed as they
// come, before they take a place: however fast they reconnect, the places stay free for the window.
TEST(IpcAccept, ConnectionsFromOtherProgramsAreClosedBeforeTheyTakeAPlace) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  // The clock stands still: a place once taken is never made free for a newcomer.
  const auto now = std::chrono::steady_clock::now();
  auto pending = std::make_shared<ipc::PendingKeys>(ipc::MAX_PENDING_KEYS, [now] { return now; });
  const auto no_pause = [](std::chrono::milliseconds) { ADD_FAILURE() << "an accept failed"; };
  GateLines written;
  FakePeers peers;
  // Connects, lets the worker take the connection, and gives the client's end.
  auto connect_next = [&]() -> std::optional<net::TcpSocket> {
    auto client = net::TcpSocket::connect("127.0.0.1", listener->port(), 10s);
    if (!client) return std::nullopt;
    (void)client->set_read_timeout(10s);
    ipc::accept_next(*listener, peers, pending, state, KEY, no_pause, written.gate);
    return std::move(*client);
  };

  struct Row {
    const char* what;
    std::function<void(FakePeers&)> set;
    GateLines::Line line;
  };
  const Row rows[] = {
      {"another user's",
       [](FakePeers& p) { p.users[9] = "S-1-5-21-1-2-3-1002"; },
       {"WARN ", "ipc: a connection was refused: the program at its other end runs as another user"}},
      {"the user's own at low integrity",
       [](FakePeers& p) { p.integrity[9] = 0x1000; },
       {"WARN ", "ipc: a connection was refused: the program at its other end runs below medium integrity"}},
  };
  constexpr int FLOOD = 3 * ipc::MAX_PENDING_KEYS;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peers = FakePeers{};
    row.set(peers);
    for (int i = 0; i < FLOOD; ++i) {
      auto client = connect_next();
      ASSERT_TRUE(client);
      ASSERT_EQ(pending->count(), 0) << "a refused connection took a place";
      std::array<std::uint8_t, 16> buffer{};
      auto read = client->read_some(buffer);
      EXPECT_TRUE(!read || *read == 0) << "a refused connection was kept open";
      // Looked up by both ends: the worker's listening port and the client's own.
      auto own = client->local_addr();
      ASSERT_TRUE(own && own->ipv4());
      ASSERT_FALSE(peers.asked.empty());
      const auto [worker_end, client_end] = peers.asked.back();
      EXPECT_EQ(worker_end.address, ipc::LOOPBACK_ADDRESS);
      EXPECT_EQ(worker_end.port, listener->port());
      EXPECT_EQ(client_end.address, *own->ipv4());
      EXPECT_EQ(client_end.port, own->port());
    }
    // One flood-gated line each: the first few written, the rest counted.
    EXPECT_TRUE(eventually(
        [&] {
          return static_cast<std::uint64_t>(written.count(row.line)) + written.summarised(row.line) == FLOOD;
        },
        10s));
    EXPECT_GE(written.count(row.line), 1);
    EXPECT_LE(written.count(row.line), static_cast<long>(applog::FLOOD_BURST));
  }

  // The signed-in user's window still finds every place free, and is served once its key is right.
  peers = FakePeers{};
  auto window = connect_next();
  ASSERT_TRUE(window);
  EXPECT_EQ(pending->count(), 1);
  ASSERT_TRUE(stream::write_all(*window, bytes_of(KEY + "\n")));
  ipc::LineReader reader(*window);
  auto view = reader.next(ipc::MAX_MESSAGE_LINE_BYTES);
  EXPECT_TRUE(view && *view && viewjson::read_host_view(**view)) << "the window was not served";

  // Where the table names no process (wine), the key alone decides: a wrong one is still refused.
  peers = FakePeers{};
  peers.far = ipc::FarEnd{0};
  auto untold = connect_next();
  ASSERT_TRUE(untold);
  EXPECT_EQ(pending->count(), 1);
  ASSERT_TRUE(stream::write_all(*untold, bytes_of(std::string(48, 'f') + "\n")));
  std::array<std::uint8_t, 16> buffer{};
  auto read = untold->read_some(buffer);
  EXPECT_TRUE(!read || *read == 0) << "a wrong key was served";
  const GateLines::Line wrong_key{"WARN ", "ipc: a connection without the right key was refused"};
  EXPECT_TRUE(eventually([&] { return written.count(wrong_key) == 1; }, 10s));
  window->shutdown_both();
  EXPECT_TRUE(eventually([&] { return pending->count() == 0; }, 10s));
}

// ---- the window's client ----

TEST(IpcClient, ThePlaceholderSaysItIsConnecting) {
  HostView view = ipc::placeholder_view();
  ASSERT_TRUE(std::holds_alternative<ServerStatus::Offline>(view.server.value));
  EXPECT_EQ(std::get<ServerStatus::Offline>(view.server.value).error, "connecting to the Quorvane service\u2026");
  EXPECT_TRUE(view.allow_ai);
  EXPECT_TRUE(view.service);
  EXPECT_TRUE(view.access_code.empty());
  EXPECT_FALSE(view.password_set);
}

TEST(IpcClient, AttemptsFailWithTheirReasonsAndSendNothing) {
  MachineFolder machine;
  ipc::IpcClient client;
  auto missing = ipc::connect_to_service(client);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no ticket yet (")) << missing.error();

  std::filesystem::create_directories(filesys::to_path(machine.ticket()).parent_path());
  testenv::write_bytes(filesys::to_path(machine.ticket()), R"({"port":1})");
  auto broken = ipc::connect_to_service(client);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("missing field `key`")) << broken.error();

  testenv::write_bytes(filesys::to_path(machine.ticket()), "\xff");
  auto not_text = ipc::connect_to_service(client);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), "no ticket yet (stream did not contain valid UTF-8)");

  // A stale ticket: nobody listens on its port any more.
  std::uint16_t stale = 0;
  {
    auto listener = net::TcpListener::bind_loopback();
    ASSERT_TRUE(listener);
    stale = listener->port();
  }
  testenv::write_bytes(filesys::to_path(machine.ticket()), ipc::ticket_json(stale, KEY));
  EXPECT_FALSE(ipc::connect_to_service(client));
  EXPECT_FALSE(client.writer.lock()->has_value());

  // Another user's program listens on the stale port: refused before the key is sent.
  auto impostor = net::TcpListener::bind_loopback();
  ASSERT_TRUE(impostor);
  testenv::write_bytes(filesys::to_path(machine.ticket()), ipc::ticket_json(impostor->port(), KEY));
  auto owners = std::make_shared<FakeOwners>();
  owners->users[7] = "S-1-5-21-1-2-3-1002";
  client.owner_queries = owners;
  testenv::LogCapture log;
  auto refused = ipc::connect_to_service(client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the listener on 127.0.0.1:" + std::to_string(impostor->port()) +
                                 " is not the Quorvane service's worker (process 7 runs as another user "
                                 "(S-1-5-21-1-2-3-1002))");
  EXPECT_FALSE(client.writer.lock()->has_value());
  // Without a connection a command is dropped: nothing at all reaches the listener.
  ipc::send_command(client, UiCommand{UiCommand::NewCode{}});
  auto taken = impostor->accept();
  ASSERT_TRUE(taken) << taken.error().text;
  (void)taken->set_read_timeout(10s);
  std::array<std::uint8_t, 64> sent{};
  auto read = taken->read_some(sent);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, 0u) << "the listener was sent something";
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: " + refused.error()));
}

// A worker as the window meets it: a listener, a key, and one view with its code for each window
// that sends the key; it keeps every line each window sends. end() is the worker ending.
class StandInWorker {
 public:
  StandInWorker(std::string key, std::string code) : key_(std::move(key)), code_(std::move(code)) {
    auto listener = net::TcpListener::bind_loopback();
    EXPECT_TRUE(listener);
    if (listener) listener_ = std::move(*listener);
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~StandInWorker() { end(); }

  std::uint16_t port() const { return listener_.port(); }
  // The lines of each connection, in order.
  std::vector<std::vector<std::string>> connections() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  void end() {
    if (!accepting_.joinable()) return;
    ending_ = true;
    (void)net::TcpSocket::connect("127.0.0.1", port(), 10s);  // wakes the accept
    accepting_.join();
    std::vector<std::thread> serving;
    {
      std::lock_guard lock(mutex_);
      for (net::TcpSocket& socket : sockets_) socket.shutdown_both();
      serving.swap(serving_);
    }
    for (std::thread& thread : serving) thread.join();
    listener_ = {};
  }

 private:
  void accept_loop() {
    for (;;) {
      auto accepted = listener_.accept();
      if (ending_ || !accepted) return;
      std::lock_guard lock(mutex_);
      auto reading = accepted->try_clone();
      if (!reading) continue;
      lines_.emplace_back();
      serving_.emplace_back([this, index = lines_.size() - 1, reading = std::move(*reading)]() mutable {
        serve(std::move(reading), index);
      });
      sockets_.push_back(std::move(*accepted));
    }
  }

  void serve(net::TcpSocket socket, std::size_t index) {
    ipc::LineReader reader(socket);
    for (bool first = true;; first = false) {
      auto line = reader.next(ipc::MAX_MESSAGE_LINE_BYTES);
      if (!line || !*line) return;
      std::lock_guard lock(mutex_);
      lines_[index].push_back(**line);
      if (first && **line == key_) {
        HostView view;
        view.access_code = code_;
        (void)ipc::write_line(socket, viewjson::write_host_view(view));
      }
    }
  }

  const std::string key_, code_;
  net::TcpListener listener_;
  std::atomic<bool> ending_{false};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<net::TcpSocket> sockets_;
  std::vector<std::thread> serving_;
  std::vector<std::vector<std::string>> lines_;
};

TEST(IpcClient, AfterItsWorkerEndsTheWindowWaitsAndFindsTheNextOneThroughItsTicket) {
  MachineFolder machine;
  std::filesystem::create_directories(filesys::to_path(machine.ticket()).parent_path());
  const std::string second_key = "ffeeddccbbaa99887766554433221100ffeeddccbbaa9988";
  const UiCommand dropped{UiCommand::NewCode{}};
  const UiCommand delivered{UiCommand::RemovePassword{}};
  testenv::LogCapture log;

  StandInWorker first(KEY, "111111");
  testenv::write_bytes(filesys::to_path(machine.ticket()), ipc::ticket_json(first.port(), KEY));
  auto client = client_with(std::make_shared<FakeOwners>());
  start_thread(client);
  ASSERT_TRUE(eventually([&] { return ipc::current_view(*client).access_code == "111111"; }, 10s));

  first.end();
  ASSERT_TRUE(eventually([&] { return ipc::current_view(*client) == ipc::placeholder_view(); }, 10s));
  // Between two workers a command goes nowhere.
  ipc::send_command(*client, dropped);

  StandInWorker second(second_key, "222222");
  testenv::write_bytes(filesys::to_path(machine.ticket()), ipc::ticket_json(second.port(), second_key));
  ASSERT_TRUE(eventually([&] { return ipc::current_view(*client).access_code == "222222"; }, 10s));
  ipc::send_command(*client, delivered);
  const std::string delivered_line = viewjson::write_ui_command(delivered);
  auto has_delivered = [&](const std::vector<std::string>& lines) {
    return std::ranges::find(lines, delivered_line) != lines.end();
  };
  ASSERT_TRUE(eventually([&] { return std::ranges::any_of(second.connections(), has_delivered); }, 10s));
  // The client's thread outlives the test: once this worker has gone too it stops for good, at its
  // repaint, so that it writes nothing into later tests' logs.
  *client->repaint.lock() = [] {
    for (;;) std::this_thread::sleep_for(24h);
  };
  second.end();

  // Each worker was sent its own key and nothing else; the command sent between them is lost.
  for (const auto& lines : first.connections()) EXPECT_EQ(lines, std::vector<std::string>{KEY});
  for (const auto& lines : second.connections()) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), second_key);
    EXPECT_EQ(std::ranges::count(lines, viewjson::write_ui_command(dropped)), 0);
  }
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: lost the connection to the Quorvane service; reconnecting"));
}

TEST(IpcRoad, TheWindowFindsTheWorkerThroughTheTicketAndDrivesIt) {
  MachineFolder machine;
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  auto state = session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});
  testenv::LogCapture log;

  // The worker's main thread never comes back from serving.
  auto server = threads::spawn("", [state] { ipc::run_server(state); });
  ASSERT_TRUE(server);
  server->detach();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(filesys::to_path(machine.ticket())); }, 10s));

  // The worker is a thread of this process, so nothing here is the installed program.
  auto client = client_with(std::make_shared<FakeOwners>());
  std::atomic<int> repaints{0};
  *client->repaint.lock() = [&repaints] { ++repaints; };
  start_thread(client);
  const std::string first = *state->access_code.lock();
  ASSERT_TRUE(eventually([&] { return ipc::current_view(*client).access_code == first; }, 10s));
  EXPECT_GT(repaints.load(), 0);

  ipc::send_command(*client, UiCommand{UiCommand::NewCode{}});
  ASSERT_TRUE(eventually([&] { return ipc::current_view(*client).access_code != first; }, 10s));
  EXPECT_EQ(ipc::current_view(*client).access_code, *state->access_code.lock());
  // The client's thread lives on with the process; it must no longer call into this test.
  *client->repaint.lock() = nullptr;

  auto ticket = ipc::read_ticket(testenv::read_bytes(filesys::to_path(machine.ticket())).value_or(""));
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: listening on 127.0.0.1:" + std::to_string(ticket->port)));
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: connected to the Quorvane service"));
  EXPECT_TRUE(has_message(log, "INFO ", "ipc: Quorvane Host window connected"));
}

}  // namespace
