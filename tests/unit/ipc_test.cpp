// The local IPC between the service's worker and its window: the ticket, the key line, the line
// reader, one served connection over loopback, and the whole road from the worker's listener
// through the ticket to the window's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/client.h"
#include "ipc/lines.h"
#include "ipc/server.h"
#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "log_capture.h"
#include "loopback_pair.h"
#include "memory_stream.h"
#include "platform/filesys.h"
#include "platform/threads.h"
#include "service/service_status.h"
#include "session/state.h"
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
  EXPECT_EQ(ipc::ticket_sddl("S-1-5-21-1-2-3-1001"), "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)");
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

  void SetUp() override { serve(ipc::KEY_TIMEOUT); }

  // A new window's connection, served on its own thread, which waits key_timeout for the key.
  void serve(std::chrono::milliseconds key_timeout) {
    auto pair = loopback_pair::make_pair();
    ASSERT_TRUE(pair) << pair.error().text;
    window = std::move(pair->first);
    reader = std::make_unique<ipc::LineReader>(window);
    served = std::thread([this, key_timeout, socket = std::move(pair->second)]() mutable {
      ipc::serve_connection(std::move(socket), state, KEY, key_timeout);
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

// The product's 5 s are shortened here (the end-to-end test of the worker waits them out).
TEST_F(IpcConnection, SilenceIsRefusedOnceTheWaitForTheKeyRunsOut) {
  finish();
  serve(300ms);
  testenv::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ended());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  served.join();
  EXPECT_TRUE(has_message(log, "WARN ", "ipc: a connection without the right key was refused"));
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
  // Without a connection a command is dropped, silently.
  ipc::send_command(client, UiCommand{UiCommand::NewCode{}});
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

  auto client = ipc::start_client();
  std::atomic<int> repaints{0};
  *client->repaint.lock() = [&repaints] { ++repaints; };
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
